<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>AppDelegate</name>
    <message>
        <source>Could not load this computer&apos;s key (%@)</source>
        <translation>Impossible de charger la clé de cet ordinateur (%@)</translation>
    </message>
    <message>
        <source>The server is not running</source>
        <translation>Le serveur n’est pas lancé</translation>
    </message>
</context>
<context>
    <name>AppModel</name>
    <message>
        <source>Could not load trusted devices (%@)</source>
        <translation>Impossible de charger les appareils de confiance (%@)</translation>
    </message>
    <message>
        <source>Login item failed: %@</source>
        <translation>Échec du lancement à l’ouverture de session&#xa0;: %@</translation>
    </message>
</context>
<context>
    <name>DesktopApplication</name>
    <message>
        <source>Vantorel asks for input access again</source>
        <translation>Vantorel demande à nouveau l’accès à la saisie</translation>
    </message>
    <message>
        <source>The desktop no longer has the input access you gave Vantorel earlier (it may have been withdrawn in its settings), so it asks again. Phones cannot control this computer until you allow it.</source>
        <translation>Le bureau n’a plus l’accès à la saisie que vous aviez donné à Vantorel (il a peut-être été retiré dans ses paramètres) et le demande donc à nouveau. Les téléphones ne peuvent pas contrôler cet ordinateur tant que vous ne l’autorisez pas.</translation>
    </message>
    <message>
        <source>Vantorel is already running; its pairing window is open.</source>
        <translation>Vantorel est déjà lancé&#x202f;; sa fenêtre d’association est ouverte.</translation>
    </message>
    <message>
        <source>Vantorel shows its pairing window.</source>
        <translation>Vantorel affiche sa fenêtre d’association.</translation>
    </message>
    <message>
        <source>Vantorel is already running; its window is open.</source>
        <translation>Vantorel est déjà lancé&#x202f;; sa fenêtre est ouverte.</translation>
    </message>
    <message>
        <source>Left out text the layout has no key for</source>
        <translation>Omis&#xa0;: caractères absents du clavier</translation>
    </message>
    <message>
        <source>Text not typed: the desktop ended input access</source>
        <translation>Texte non saisi&#xa0;: le bureau a mis fin à l’accès à la saisie</translation>
    </message>
</context>
<context>
    <name>ErrorDescription</name>
    <message>
        <source>invalid key</source>
        <translation>clé non valide</translation>
    </message>
    <message>
        <source>authentication failed</source>
        <translation>échec de l’authentification</translation>
    </message>
    <message>
        <source>key generation failed</source>
        <translation>échec de la création de la clé</translation>
    </message>
    <message>
        <source>unencodable device</source>
        <translation>appareil impossible à enregistrer</translation>
    </message>
    <message>
        <source>invalid stored data</source>
        <translation>données enregistrées non valides</translation>
    </message>
    <message>
        <source>invalid stored key</source>
        <translation>clé enregistrée non valide</translation>
    </message>
</context>
<context>
    <name>TerminalApplication</name>
    <message>
        <source>Vantorel is already running on another terminal; it shows the pairing code there.</source>
        <translation>Vantorel est déjà lancé dans un autre terminal&#x202f;; il y affiche le code d’association.</translation>
    </message>
    <message>
        <source>Vantorel shows its pairing code on its terminal.</source>
        <translation>Vantorel affiche le code d’association dans son terminal.</translation>
    </message>
</context>
<context>
    <name>TerminalApprovalPresenter</name>
    <message>
        <source>The phone withdrew its request.</source>
        <translation>Le téléphone a retiré sa demande.</translation>
    </message>
    <message>
        <source>Allowed.</source>
        <translation>Autorisé.</translation>
    </message>
    <message>
        <source>Denied.</source>
        <translation>Refusé.</translation>
    </message>
    <message>
        <source>Allow? [a = allow, Enter/Esc = deny]</source>
        <translation>Autoriser&#x202f;? [a = autoriser, Entrée/Échap = refuser]</translation>
    </message>
    <message>
        <source>Turned away &quot;%1&quot;: a new phone can pair only while Vantorel runs on a terminal or on the desktop.</source>
        <translation>«&#xa0;%1&#xa0;» refusé&#xa0;: un nouveau téléphone ne peut s’associer que si Vantorel est lancé dans un terminal ou sur le bureau.</translation>
    </message>
</context>
<context>
    <name>TerminalCommand</name>
    <message>
        <source>  h      show these commands
  p      show the pairing URL and its QR code
  d      list the trusted devices
  x N    delete trusted device N of that list
  s      when the trusted devices cannot be read: keep them aside, start with none
  q      quit (Ctrl-C and Ctrl-D too)
</source>
        <translation>  h      afficher ces commandes
  p      afficher l’adresse d’association et son code QR
  d      lister les appareils de confiance
  x N    supprimer l’appareil de confiance N de cette liste
  s      si les appareils de confiance sont illisibles&#xa0;: les mettre de côté, démarrer sans
  q      quitter (Ctrl-C et Ctrl-D aussi)
</translation>
    </message>
</context>
<context>
    <name>Usage</name>
    <message>
        <source>Usage: vantorel [--pair | --status | --pause | --resume | --quit | --at-login | --version |
                 --help]

Lets a paired phone control this computer. Vantorel lives in the system tray, or in a small
window where the desktop has no tray; quit it from its menu. One Vantorel runs for each
data folder: starting it again shows the running one&apos;s pairing window.

Without a graphical session (neither DISPLAY nor WAYLAND_DISPLAY names a display that
opens) it serves from the terminal instead. It prints its status, the pairing QR code and
each pairing request: a allows it (from one second after it appears), Enter or Esc
denies it. It takes these commands, each followed by Enter:
</source>
        <translation>Utilisation&#xa0;: vantorel [--pair | --status | --pause | --resume | --quit | --at-login |
                       --version | --help]

Permet à un téléphone associé de piloter cet ordinateur. Vantorel se trouve dans la zone de
notification, ou dans une petite fenêtre là où le bureau n’en a pas&#x202f;; quittez-le depuis son
menu. Un seul Vantorel s’exécute par dossier de données&#xa0;: le relancer affiche la fenêtre
d’association de celui qui est lancé.

Sans session graphique (ni DISPLAY ni WAYLAND_DISPLAY ne désigne un affichage qui s’ouvre), il
fonctionne dans le terminal. Il affiche son état, le code QR d’association et chaque demande
d’association&#xa0;: a l’autorise (dès une seconde après son apparition), Entrée ou Échap la refuse. Il
accepte ces commandes, chacune suivie d’Entrée&#xa0;:
</translation>
    </message>
    <message>
        <source>These options act on the Vantorel that runs already:
  --pair      show its pairing window (on the terminal, its pairing QR code); starts
              Vantorel when none runs
  --status    print its state as key: value lines (serving, port, connected phone, input
              access, paused); exits 0 only while it serves
  --pause     stop posting input from every phone; the phones stay connected
  --resume    post their input again
  --quit      end it
Without a running Vantorel each of them but --pair says so and exits 1.

  --at-login  started at login: give the tray a few seconds to appear
  --version   print the version and exit
  --help      print this help and exit
</source>
        <translation>Ces options agissent sur le Vantorel déjà lancé&#xa0;:
  --pair      afficher sa fenêtre d’association (dans le terminal, son code QR)&#x202f;; lance
              Vantorel s’il n’est pas lancé
  --status    afficher son état en lignes key: value (serving, port, connected phone, input
              access, paused)&#x202f;; ne renvoie 0 que s’il est en service
  --pause     ne plus appliquer les saisies des téléphones&#x202f;; ils restent connectés
  --resume    appliquer de nouveau leurs saisies
  --quit      le quitter
Sans Vantorel lancé, chacune sauf --pair le signale et renvoie 1.

  --at-login  lancé à l’ouverture de session&#xa0;: laisser à la zone de notification quelques secondes
  --version   afficher la version et quitter
  --help      afficher cette aide et quitter
</translation>
    </message>
    <message>
        <source>one command at a time</source>
        <translation>une seule commande à la fois</translation>
    </message>
    <message>
        <source>unknown argument &apos;%1&apos;</source>
        <translation>argument inconnu «&#xa0;%1&#xa0;»</translation>
    </message>
</context>
<context>
    <name>WebSocketServer</name>
    <message>
        <source>Restarting listener…</source>
        <translation>Redémarrage de l’écoute…</translation>
    </message>
    <message>
        <source>Could not save pairing. Please try again.</source>
        <translation>Impossible d’enregistrer l’association. Veuillez réessayer.</translation>
    </message>
</context>
<context>
    <name>vantorel::AlertApprovalPresenter</name>
    <message>
        <source>Allow</source>
        <translation>Autoriser</translation>
    </message>
    <message>
        <source>Deny</source>
        <translation>Refuser</translation>
    </message>
</context>
<context>
    <name>vantorel::AppWindows</name>
    <message>
        <source>Set Up Vantorel</source>
        <translation>Configurer Vantorel</translation>
    </message>
    <message>
        <source>Connect New Device</source>
        <translation>Connecter un nouvel appareil</translation>
    </message>
</context>
<context>
    <name>vantorel::ApprovalPrompt</name>
    <message>
        <source>Connection from &quot;%1&quot;</source>
        <translation>Connexion de «&#xa0;%1&#xa0;»</translation>
    </message>
    <message>
        <source>Allow only if it matches the number on your phone</source>
        <translation>N’autorisez que si le nombre correspond à celui de votre téléphone</translation>
    </message>
</context>
<context>
    <name>vantorel::InstanceCommand</name>
    <message>
        <source>Input paused: the phones stay connected, nothing they send is posted.</source>
        <translation>Saisie suspendue&#xa0;: les téléphones restent connectés, rien de ce qu’ils envoient n’est exécuté.</translation>
    </message>
    <message>
        <source>Input resumed.</source>
        <translation>Saisie reprise.</translation>
    </message>
    <message>
        <source>Vantorel is quitting.</source>
        <translation>Vantorel se ferme.</translation>
    </message>
    <message>
        <source>Vantorel runs but does not answer on %@; it may still be starting or be stuck.</source>
        <translation>Vantorel est lancé mais ne répond pas sur %@&#x202f;; il démarre peut-être encore ou est bloqué.</translation>
    </message>
    <message>
        <source>the running Vantorel refused: %@</source>
        <translation>le Vantorel lancé a refusé&#xa0;: %@</translation>
    </message>
    <message>
        <source>Vantorel is not running.</source>
        <translation>Vantorel n’est pas lancé.</translation>
    </message>
    <message>
        <source>reached the running Vantorel on %@</source>
        <translation>le Vantorel lancé a été joint sur %@</translation>
    </message>
</context>
<context>
    <name>vantorel::MenuActions</name>
    <message>
        <source>Set Aside and Start</source>
        <translation>Mettre de côté et démarrer</translation>
    </message>
    <message>
        <source>The list of trusted devices cannot be read</source>
        <translation>La liste des appareils de confiance est illisible</translation>
    </message>
    <message>
        <source>%1

Vantorel can set the list aside, keeping it as a dated copy beside the original (nothing is deleted), and start with no trusted devices. Each phone then pairs again.</source>
        <translation>%1

Vantorel peut mettre la liste de côté, en la gardant comme copie datée à côté de l’original (rien n’est supprimé), et démarrer sans appareil de confiance. Chaque téléphone devra alors être associé à nouveau.</translation>
    </message>
    <message>
        <source>Could not set the trusted devices aside: %1</source>
        <translation>Impossible de mettre de côté les appareils de confiance&#xa0;: %1</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
</context>
<context>
    <name>vantorel::MenuModel</name>
    <message>
        <source>Error: %1</source>
        <translation>Erreur&#xa0;: %1</translation>
    </message>
    <message>
        <source>● Connected: %1</source>
        <translation>● Connecté&#xa0;: %1</translation>
    </message>
    <message>
        <source>Waiting for connection</source>
        <translation>En attente de connexion</translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation>Démarrage…</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>Ignorer</translation>
    </message>
    <message>
        <source>Trusted Devices…</source>
        <translation>Appareils de confiance…</translation>
    </message>
    <message>
        <source>Connect New Device…</source>
        <translation>Connecter un nouvel appareil…</translation>
    </message>
    <message>
        <source>Pause Input</source>
        <translation>Suspendre la saisie</translation>
    </message>
    <message>
        <source>Launch at Login</source>
        <translation>Lancer à l’ouverture de session</translation>
    </message>
    <message>
        <source>Notify when a phone connects</source>
        <translation>Avertir quand un téléphone se connecte</translation>
    </message>
    <message>
        <source>Update available</source>
        <translation>Mise à jour disponible</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>Set Aside Trusted Devices…</source>
        <translation>Mettre de côté les appareils de confiance…</translation>
    </message>
    <message>
        <source>⚠︎ Input access required</source>
        <translation>⚠︎ Accès à la saisie requis</translation>
    </message>
    <message>
        <source>Send clipboard to phone</source>
        <translation>Envoyer le presse-papiers au téléphone</translation>
    </message>
    <message>
        <source>Command key</source>
        <translation>Touche Commande</translation>
    </message>
    <message>
        <source>Ctrl (like Linux shortcuts)</source>
        <translation>Ctrl (comme les raccourcis Linux)</translation>
    </message>
    <message>
        <source>Super</source>
        <translation>Super</translation>
    </message>
    <message>
        <source>Clipboard unavailable in this session</source>
        <translation>Presse-papiers indisponible dans cette session</translation>
    </message>
    <message>
        <source>Type missing characters with Ctrl+Shift+U</source>
        <translation>Saisir les caractères manquants avec Ctrl+Maj+U</translation>
    </message>
</context>
<context>
    <name>vantorel::NotifyingApprovalPresenter</name>
    <message>
        <source>Show</source>
        <translation>Afficher</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>Autoriser</translation>
    </message>
    <message>
        <source>Deny</source>
        <translation>Refuser</translation>
    </message>
</context>
<context>
    <name>vantorel::OnboardingWindow</name>
    <message>
        <source>Continues automatically once allowed</source>
        <translation>Continue automatiquement une fois l’accès autorisé</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Terminé</translation>
    </message>
    <message>
        <source>Step 1: Allow input access</source>
        <translation>Étape 1&#xa0;: autoriser l’accès à la saisie</translation>
    </message>
    <message>
        <source>Step 2: Open the Vantorel phone app</source>
        <translation>Étape 2&#xa0;: ouvrir l’app Vantorel sur le téléphone</translation>
    </message>
    <message>
        <source>Needed to move the pointer and type</source>
        <translation>Nécessaire pour déplacer le pointeur et saisir du texte</translation>
    </message>
    <message>
        <source>Allow Input Access…</source>
        <translation>Autoriser l’accès à la saisie…</translation>
    </message>
    <message>
        <source>How to Allow Input Access</source>
        <translation>Comment autoriser l’accès à la saisie</translation>
    </message>
    <message>
        <source>Scan to get the Vantorel app for iPhone</source>
        <translation>Scannez pour obtenir l’app Vantorel pour iPhone</translation>
    </message>
</context>
<context>
    <name>vantorel::PairingContent</name>
    <message>
        <source>The server is not ready</source>
        <translation>Le serveur n’est pas prêt</translation>
    </message>
    <message>
        <source>No network address found</source>
        <translation>Aucune adresse réseau trouvée</translation>
    </message>
    <message>
        <source>Paired with %1</source>
        <translation>Associé à %1</translation>
    </message>
    <message>
        <source>Scan with the Vantorel phone app</source>
        <translation>Scannez avec l’app Vantorel du téléphone</translation>
    </message>
    <message>
        <source>Port %1 is taken by another program: allow TCP port %2 in the firewall</source>
        <translation>Le port %1 est occupé par un autre programme&#xa0;: autorisez le port TCP %2 dans le pare-feu</translation>
    </message>
    <message>
        <source>Connect this computer to the same Wi-Fi or network as the phone.</source>
        <translation>Connectez cet ordinateur au même Wi-Fi ou réseau que le téléphone.</translation>
    </message>
</context>
<context>
    <name>vantorel::PhoneNotice</name>
    <message>
        <source>Phone paired</source>
        <translation>Téléphone associé</translation>
    </message>
    <message>
        <source>%1 is paired and now controls this computer.</source>
        <translation>%1 est associé et contrôle maintenant cet ordinateur.</translation>
    </message>
    <message>
        <source>Phone took over</source>
        <translation>Un téléphone a pris la main</translation>
    </message>
    <message>
        <source>%1 took over control of this computer from %2.</source>
        <translation>%1 a pris le contrôle de cet ordinateur à la place de %2.</translation>
    </message>
    <message>
        <source>Phone connected</source>
        <translation>Téléphone connecté</translation>
    </message>
    <message>
        <source>%1 now controls this computer.</source>
        <translation>%1 contrôle maintenant cet ordinateur.</translation>
    </message>
</context>
<context>
    <name>vantorel::TerminalFrontEnd</name>
    <message>
        <source>Vantorel %1 (no graphical session: serving from the terminal)</source>
        <translation>Vantorel %1 (pas de session graphique&#xa0;: fonctionne dans le terminal)</translation>
    </message>
    <message>
        <source>Type h and Enter for the commands.</source>
        <translation>Tapez h puis Entrée pour voir les commandes.</translation>
    </message>
    <message>
        <source>  How to grant input access: %1</source>
        <translation>  Comment autoriser l’accès à la saisie&#xa0;: %1</translation>
    </message>
    <message>
        <source>Input paused: nothing the phone sends is posted</source>
        <translation>Saisie suspendue&#xa0;: rien de ce qu’envoie le téléphone n’est exécuté</translation>
    </message>
    <message>
        <source>Unknown command &quot;%1&quot;; type h for the commands.</source>
        <translation>Commande inconnue «&#xa0;%1&#xa0;»&#x202f;; tapez h pour les commandes.</translation>
    </message>
    <message>
        <source>Commands:</source>
        <translation>Commandes&#xa0;:</translation>
    </message>
    <message>
        <source>A pairing request is answered with a (allow) or Enter or Esc (deny).</source>
        <translation>Répondez à une demande d’association par a (autoriser), ou par Entrée ou Échap (refuser).</translation>
    </message>
    <message>
        <source>Type x and a number to delete that device.</source>
        <translation>Tapez x et un numéro pour supprimer cet appareil.</translation>
    </message>
    <message>
        <source>There is no device %1 in the list; type d to list them.</source>
        <translation>Il n’y a pas d’appareil %1 dans la liste&#x202f;; tapez d pour les lister.</translation>
    </message>
    <message>
        <source>Deleted &quot;%1&quot;.</source>
        <translation>«&#xa0;%1&#xa0;» supprimé.</translation>
    </message>
    <message>
        <source>New phones cannot pair: nobody could answer the pairing question here. Start Vantorel from a terminal or on the desktop to pair one; trusted phones connect as usual.</source>
        <translation>Aucun nouveau téléphone ne peut s’associer&#xa0;: personne ne pourrait répondre ici à la demande d’association. Lancez Vantorel dans un terminal ou sur le bureau pour en associer un&#x202f;; les téléphones de confiance se connectent comme d’habitude.</translation>
    </message>
</context>
<context>
    <name>vantorel::TrayIcon</name>
    <message>
        <source>Vantorel: %1</source>
        <translation>Vantorel&#xa0;: %1</translation>
    </message>
</context>
<context>
    <name>vantorel::TrustedDeviceRows</name>
    <message>
        <source>Never connected</source>
        <translation>Jamais connecté</translation>
    </message>
    <message>
        <source>Last connected: %1</source>
        <translation>Dernière connexion&#xa0;: %1</translation>
    </message>
    <message>
        <source>Trusted Devices</source>
        <translation>Appareils de confiance</translation>
    </message>
    <message>
        <source>No trusted devices</source>
        <translation>Aucun appareil de confiance</translation>
    </message>
    <message>
        <source>The server is not running</source>
        <translation>Le serveur n’est pas lancé</translation>
    </message>
    <message>
        <source>Could not delete: %1</source>
        <translation>Suppression impossible&#xa0;: %1</translation>
    </message>
</context>
<context>
    <name>vantorel::TrustedDevicesWindow</name>
    <message>
        <source>Delete</source>
        <translation>Supprimer</translation>
    </message>
</context>
</TS>
