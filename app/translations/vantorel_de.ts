<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AppDelegate</name>
    <message>
        <source>Could not load this computer&apos;s key (%@)</source>
        <translation>Der Schlüssel dieses Computers konnte nicht geladen werden (%@)</translation>
    </message>
    <message>
        <source>The server is not running</source>
        <translation>Der Server läuft nicht</translation>
    </message>
</context>
<context>
    <name>AppModel</name>
    <message>
        <source>Could not load trusted devices (%@)</source>
        <translation>Vertrauenswürdige Geräte konnten nicht geladen werden (%@)</translation>
    </message>
    <message>
        <source>Login item failed: %@</source>
        <translation>Autostart fehlgeschlagen: %@</translation>
    </message>
</context>
<context>
    <name>DesktopApplication</name>
    <message>
        <source>Vantorel asks for input access again</source>
        <translation>Vantorel bittet erneut um Eingabezugriff</translation>
    </message>
    <message>
        <source>The desktop no longer has the input access you gave Vantorel earlier (it may have been withdrawn in its settings), so it asks again. Phones cannot control this computer until you allow it.</source>
        <translation>Die Arbeitsumgebung hat den Eingabezugriff, den Sie Vantorel gegeben haben, nicht mehr (vielleicht wurde er in ihren Einstellungen entzogen) und fragt deshalb erneut. Bis Sie ihn erlauben, können Telefone diesen Computer nicht steuern.</translation>
    </message>
    <message>
        <source>Vantorel is already running; its pairing window is open.</source>
        <translation>Vantorel läuft bereits; das Kopplungsfenster ist geöffnet.</translation>
    </message>
    <message>
        <source>Vantorel shows its pairing window.</source>
        <translation>Vantorel zeigt das Kopplungsfenster.</translation>
    </message>
    <message>
        <source>Vantorel is already running; its window is open.</source>
        <translation>Vantorel läuft bereits; das Fenster ist geöffnet.</translation>
    </message>
    <message>
        <source>Left out text the layout has no key for</source>
        <translation>Zeichen ohne Taste im Layout ausgelassen</translation>
    </message>
    <message>
        <source>Text not typed: the desktop ended input access</source>
        <translation>Text nicht getippt: der Desktop hat den Eingabezugriff beendet</translation>
    </message>
</context>
<context>
    <name>ErrorDescription</name>
    <message>
        <source>invalid key</source>
        <translation>ungültiger Schlüssel</translation>
    </message>
    <message>
        <source>authentication failed</source>
        <translation>Authentifizierung fehlgeschlagen</translation>
    </message>
    <message>
        <source>key generation failed</source>
        <translation>Schlüsselerzeugung fehlgeschlagen</translation>
    </message>
    <message>
        <source>unencodable device</source>
        <translation>Gerät lässt sich nicht speichern</translation>
    </message>
    <message>
        <source>invalid stored data</source>
        <translation>ungültige gespeicherte Daten</translation>
    </message>
    <message>
        <source>invalid stored key</source>
        <translation>ungültiger gespeicherter Schlüssel</translation>
    </message>
</context>
<context>
    <name>TerminalApplication</name>
    <message>
        <source>Vantorel is already running on another terminal; it shows the pairing code there.</source>
        <translation>Vantorel läuft bereits in einem anderen Terminal; der Kopplungscode wird dort angezeigt.</translation>
    </message>
    <message>
        <source>Vantorel shows its pairing code on its terminal.</source>
        <translation>Vantorel zeigt den Kopplungscode in seinem Terminal.</translation>
    </message>
</context>
<context>
    <name>TerminalApprovalPresenter</name>
    <message>
        <source>The phone withdrew its request.</source>
        <translation>Das Telefon hat seine Anfrage zurückgezogen.</translation>
    </message>
    <message>
        <source>Allowed.</source>
        <translation>Erlaubt.</translation>
    </message>
    <message>
        <source>Denied.</source>
        <translation>Abgelehnt.</translation>
    </message>
    <message>
        <source>Allow? [a = allow, Enter/Esc = deny]</source>
        <translation>Erlauben? [a = erlauben, Enter/Esc = ablehnen]</translation>
    </message>
    <message>
        <source>Turned away &quot;%1&quot;: a new phone can pair only while Vantorel runs on a terminal or on the desktop.</source>
        <translation>„%1“ abgewiesen: Ein neues Telefon kann sich nur koppeln, während Vantorel in einem Terminal oder auf dem Desktop läuft.</translation>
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
        <translation>  h      diese Befehle anzeigen
  p      die Kopplungsadresse und ihren QR-Code anzeigen
  d      die vertrauenswürdigen Geräte auflisten
  x N    das vertrauenswürdige Gerät N dieser Liste löschen
  s      falls die vertrauenswürdigen Geräte nicht lesbar sind: beiseitelegen, ohne Geräte starten
  q      beenden (auch Strg-C und Strg-D)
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
        <translation>Aufruf: vantorel [--pair | --status | --pause | --resume | --quit | --at-login | --version |
                 --help]

Lässt ein gekoppeltes Telefon diesen Computer steuern. Vantorel sitzt im Infobereich der
Kontrollleiste oder, wo die Arbeitsumgebung keinen hat, in einem kleinen Fenster; beenden Sie es
über sein Menü. Je Datenordner läuft ein Vantorel: Ein erneuter Start zeigt das
Kopplungsfenster des bereits laufenden.

Ohne grafische Sitzung (weder DISPLAY noch WAYLAND_DISPLAY nennt eine Anzeige, die sich öffnen
lässt) arbeitet es stattdessen im Terminal. Es zeigt seinen Zustand, den Kopplungs-QR-Code und
jede Kopplungsanfrage: a erlaubt sie (ab einer Sekunde nach ihrem Erscheinen), Enter oder Esc
lehnt sie ab. Es versteht diese Befehle, jeweils gefolgt von Enter:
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
        <translation>Diese Optionen wirken auf das bereits laufende Vantorel:
  --pair      sein Kopplungsfenster zeigen (im Terminal seinen Kopplungs-QR-Code); startet
              Vantorel, wenn keines läuft
  --status    seinen Zustand als Zeilen key: value ausgeben (serving, port, connected phone,
              input access, paused); endet nur mit 0, solange es bereitsteht
  --pause     Eingaben der Telefone nicht mehr ausführen; die Telefone bleiben verbunden
  --resume    ihre Eingaben wieder ausführen
  --quit      es beenden
Ohne laufendes Vantorel melden alle außer --pair das und enden mit 1.

  --at-login  bei der Anmeldung gestartet: der Kontrollleiste ein paar Sekunden Zeit geben
  --version   die Version ausgeben und enden
  --help      diese Hilfe ausgeben und enden
</translation>
    </message>
    <message>
        <source>one command at a time</source>
        <translation>nur ein Befehl auf einmal</translation>
    </message>
    <message>
        <source>unknown argument &apos;%1&apos;</source>
        <translation>unbekanntes Argument „%1“</translation>
    </message>
</context>
<context>
    <name>WebSocketServer</name>
    <message>
        <source>Restarting listener…</source>
        <translation>Empfang wird neu gestartet…</translation>
    </message>
    <message>
        <source>Could not save pairing. Please try again.</source>
        <translation>Die Kopplung konnte nicht gespeichert werden. Bitte versuchen Sie es erneut.</translation>
    </message>
</context>
<context>
    <name>vantorel::AlertApprovalPresenter</name>
    <message>
        <source>Allow</source>
        <translation>Erlauben</translation>
    </message>
    <message>
        <source>Deny</source>
        <translation>Ablehnen</translation>
    </message>
</context>
<context>
    <name>vantorel::AppWindows</name>
    <message>
        <source>Set Up Vantorel</source>
        <translation>Vantorel einrichten</translation>
    </message>
    <message>
        <source>Connect New Device</source>
        <translation>Neues Gerät verbinden</translation>
    </message>
</context>
<context>
    <name>vantorel::ApprovalPrompt</name>
    <message>
        <source>Connection from &quot;%1&quot;</source>
        <translation>Verbindung von „%1“</translation>
    </message>
    <message>
        <source>Allow only if it matches the number on your phone</source>
        <translation>Nur erlauben, wenn die Zahl mit der auf Ihrem Telefon übereinstimmt</translation>
    </message>
</context>
<context>
    <name>vantorel::InstanceCommand</name>
    <message>
        <source>Input paused: the phones stay connected, nothing they send is posted.</source>
        <translation>Eingaben angehalten: Die Telefone bleiben verbunden, aber was sie senden, wird nicht ausgeführt.</translation>
    </message>
    <message>
        <source>Input resumed.</source>
        <translation>Eingaben fortgesetzt.</translation>
    </message>
    <message>
        <source>Vantorel is quitting.</source>
        <translation>Vantorel wird beendet.</translation>
    </message>
    <message>
        <source>Vantorel runs but does not answer on %@; it may still be starting or be stuck.</source>
        <translation>Vantorel läuft, antwortet aber nicht über %@; vielleicht startet es noch oder hängt.</translation>
    </message>
    <message>
        <source>the running Vantorel refused: %@</source>
        <translation>das laufende Vantorel hat abgelehnt: %@</translation>
    </message>
    <message>
        <source>Vantorel is not running.</source>
        <translation>Vantorel läuft nicht.</translation>
    </message>
    <message>
        <source>reached the running Vantorel on %@</source>
        <translation>das laufende Vantorel über %@ erreicht</translation>
    </message>
</context>
<context>
    <name>vantorel::MenuActions</name>
    <message>
        <source>Set Aside and Start</source>
        <translation>Beiseitelegen und starten</translation>
    </message>
    <message>
        <source>The list of trusted devices cannot be read</source>
        <translation>Die Liste der vertrauenswürdigen Geräte kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>%1

Vantorel can set the list aside, keeping it as a dated copy beside the original (nothing is deleted), and start with no trusted devices. Each phone then pairs again.</source>
        <translation>%1

Vantorel kann die Liste beiseitelegen – als datierte Kopie neben dem Original, gelöscht wird nichts – und ohne vertrauenswürdige Geräte starten. Jedes Telefon muss sich dann neu koppeln.</translation>
    </message>
    <message>
        <source>Could not set the trusted devices aside: %1</source>
        <translation>Die vertrauenswürdigen Geräte konnten nicht beiseitegelegt werden: %1</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>vantorel::MenuModel</name>
    <message>
        <source>Error: %1</source>
        <translation>Fehler: %1</translation>
    </message>
    <message>
        <source>● Connected: %1</source>
        <translation>● Verbunden: %1</translation>
    </message>
    <message>
        <source>Waiting for connection</source>
        <translation>Warte auf Verbindung</translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation>Wird gestartet…</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>Ausblenden</translation>
    </message>
    <message>
        <source>Trusted Devices…</source>
        <translation>Vertrauenswürdige Geräte…</translation>
    </message>
    <message>
        <source>Connect New Device…</source>
        <translation>Neues Gerät verbinden…</translation>
    </message>
    <message>
        <source>Pause Input</source>
        <translation>Eingaben anhalten</translation>
    </message>
    <message>
        <source>Launch at Login</source>
        <translation>Bei Anmeldung starten</translation>
    </message>
    <message>
        <source>Notify when a phone connects</source>
        <translation>Benachrichtigen, wenn sich ein Telefon verbindet</translation>
    </message>
    <message>
        <source>Update available</source>
        <translation>Aktualisierung verfügbar</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Set Aside Trusted Devices…</source>
        <translation>Vertrauenswürdige Geräte beiseitelegen…</translation>
    </message>
    <message>
        <source>⚠︎ Input access required</source>
        <translation>⚠︎ Eingabezugriff erforderlich</translation>
    </message>
    <message>
        <source>Send clipboard to phone</source>
        <translation>Zwischenablage ans Telefon senden</translation>
    </message>
    <message>
        <source>Command key</source>
        <translation>Befehlstaste</translation>
    </message>
    <message>
        <source>Ctrl (like Linux shortcuts)</source>
        <translation>Strg (wie unter Linux üblich)</translation>
    </message>
    <message>
        <source>Super</source>
        <translation>Super</translation>
    </message>
    <message>
        <source>Clipboard unavailable in this session</source>
        <translation>Zwischenablage in dieser Sitzung nicht verfügbar</translation>
    </message>
    <message>
        <source>Type missing characters with Ctrl+Shift+U</source>
        <translation>Fehlende Zeichen mit Strg+Umschalt+U eingeben</translation>
    </message>
</context>
<context>
    <name>vantorel::NotifyingApprovalPresenter</name>
    <message>
        <source>Show</source>
        <translation>Anzeigen</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>Erlauben</translation>
    </message>
    <message>
        <source>Deny</source>
        <translation>Ablehnen</translation>
    </message>
</context>
<context>
    <name>vantorel::OnboardingWindow</name>
    <message>
        <source>Continues automatically once allowed</source>
        <translation>Geht nach dem Erlauben von selbst weiter</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Step 1: Allow input access</source>
        <translation>Schritt 1: Eingabezugriff erlauben</translation>
    </message>
    <message>
        <source>Step 2: Open the Vantorel phone app</source>
        <translation>Schritt 2: Die Vantorel-App auf dem Telefon öffnen</translation>
    </message>
    <message>
        <source>Needed to move the pointer and type</source>
        <translation>Wird benötigt, um den Zeiger zu bewegen und zu tippen</translation>
    </message>
    <message>
        <source>Allow Input Access…</source>
        <translation>Eingabezugriff erlauben…</translation>
    </message>
    <message>
        <source>How to Allow Input Access</source>
        <translation>So erlauben Sie den Eingabezugriff</translation>
    </message>
    <message>
        <source>Scan to get the Vantorel app for iPhone</source>
        <translation>Scannen, um die Vantorel-App fürs iPhone zu laden</translation>
    </message>
</context>
<context>
    <name>vantorel::PairingContent</name>
    <message>
        <source>The server is not ready</source>
        <translation>Der Server ist nicht bereit</translation>
    </message>
    <message>
        <source>No network address found</source>
        <translation>Keine Netzwerkadresse gefunden</translation>
    </message>
    <message>
        <source>Paired with %1</source>
        <translation>Gekoppelt mit %1</translation>
    </message>
    <message>
        <source>Scan with the Vantorel phone app</source>
        <translation>Mit der Vantorel-App auf dem Telefon scannen</translation>
    </message>
    <message>
        <source>Port %1 is taken by another program: allow TCP port %2 in the firewall</source>
        <translation>Port %1 ist von einem anderen Programm belegt: Geben Sie TCP-Port %2 in der Firewall frei</translation>
    </message>
    <message>
        <source>Connect this computer to the same Wi-Fi or network as the phone.</source>
        <translation>Verbinden Sie diesen Computer mit demselben WLAN oder Netzwerk wie das Telefon.</translation>
    </message>
</context>
<context>
    <name>vantorel::PhoneNotice</name>
    <message>
        <source>Phone paired</source>
        <translation>Telefon gekoppelt</translation>
    </message>
    <message>
        <source>%1 is paired and now controls this computer.</source>
        <translation>%1 ist gekoppelt und steuert jetzt diesen Computer.</translation>
    </message>
    <message>
        <source>Phone took over</source>
        <translation>Telefon hat übernommen</translation>
    </message>
    <message>
        <source>%1 took over control of this computer from %2.</source>
        <translation>%1 hat die Steuerung dieses Computers von %2 übernommen.</translation>
    </message>
    <message>
        <source>Phone connected</source>
        <translation>Telefon verbunden</translation>
    </message>
    <message>
        <source>%1 now controls this computer.</source>
        <translation>%1 steuert jetzt diesen Computer.</translation>
    </message>
</context>
<context>
    <name>vantorel::TerminalFrontEnd</name>
    <message>
        <source>Vantorel %1 (no graphical session: serving from the terminal)</source>
        <translation>Vantorel %1 (keine grafische Sitzung: Betrieb im Terminal)</translation>
    </message>
    <message>
        <source>Type h and Enter for the commands.</source>
        <translation>Geben Sie h und Enter ein, um die Befehle zu sehen.</translation>
    </message>
    <message>
        <source>  How to grant input access: %1</source>
        <translation>  So erlauben Sie den Eingabezugriff: %1</translation>
    </message>
    <message>
        <source>Input paused: nothing the phone sends is posted</source>
        <translation>Eingaben angehalten: Was das Telefon sendet, wird nicht ausgeführt</translation>
    </message>
    <message>
        <source>Unknown command &quot;%1&quot;; type h for the commands.</source>
        <translation>Unbekannter Befehl „%1“; h zeigt die Befehle.</translation>
    </message>
    <message>
        <source>Commands:</source>
        <translation>Befehle:</translation>
    </message>
    <message>
        <source>A pairing request is answered with a (allow) or Enter or Esc (deny).</source>
        <translation>Eine Kopplungsanfrage beantworten Sie mit a (erlauben) oder Enter bzw. Esc (ablehnen).</translation>
    </message>
    <message>
        <source>Type x and a number to delete that device.</source>
        <translation>Geben Sie x und eine Nummer ein, um dieses Gerät zu löschen.</translation>
    </message>
    <message>
        <source>There is no device %1 in the list; type d to list them.</source>
        <translation>Gerät %1 steht nicht in der Liste; d listet die Geräte auf.</translation>
    </message>
    <message>
        <source>Deleted &quot;%1&quot;.</source>
        <translation>„%1“ gelöscht.</translation>
    </message>
    <message>
        <source>New phones cannot pair: nobody could answer the pairing question here. Start Vantorel from a terminal or on the desktop to pair one; trusted phones connect as usual.</source>
        <translation>Neue Telefone können sich nicht koppeln: Hier könnte niemand die Kopplungsfrage beantworten. Starten Sie Vantorel in einem Terminal oder auf dem Desktop, um eines zu koppeln; vertrauenswürdige Telefone verbinden sich wie gewohnt.</translation>
    </message>
</context>
<context>
    <name>vantorel::TrayIcon</name>
    <message>
        <source>Vantorel: %1</source>
        <translation>Vantorel: %1</translation>
    </message>
</context>
<context>
    <name>vantorel::TrustedDeviceRows</name>
    <message>
        <source>Never connected</source>
        <translation>Nie verbunden</translation>
    </message>
    <message>
        <source>Last connected: %1</source>
        <translation>Zuletzt verbunden: %1</translation>
    </message>
    <message>
        <source>Trusted Devices</source>
        <translation>Vertrauenswürdige Geräte</translation>
    </message>
    <message>
        <source>No trusted devices</source>
        <translation>Keine vertrauenswürdigen Geräte</translation>
    </message>
    <message>
        <source>The server is not running</source>
        <translation>Der Server läuft nicht</translation>
    </message>
    <message>
        <source>Could not delete: %1</source>
        <translation>Löschen fehlgeschlagen: %1</translation>
    </message>
</context>
<context>
    <name>vantorel::TrustedDevicesWindow</name>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
</context>
</TS>
