<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
<context>
    <name>AppDelegate</name>
    <message>
        <source>Could not load this computer&apos;s key (%@)</source>
        <translation>No se pudo cargar la clave de este ordenador (%@)</translation>
    </message>
    <message>
        <source>The server is not running</source>
        <translation>El servidor no está en marcha</translation>
    </message>
</context>
<context>
    <name>AppModel</name>
    <message>
        <source>Could not load trusted devices (%@)</source>
        <translation>No se pudieron cargar los dispositivos de confianza (%@)</translation>
    </message>
    <message>
        <source>Login item failed: %@</source>
        <translation>Error del inicio automático: %@</translation>
    </message>
</context>
<context>
    <name>DesktopApplication</name>
    <message>
        <source>Vantorel asks for input access again</source>
        <translation>Vantorel vuelve a pedir acceso de entrada</translation>
    </message>
    <message>
        <source>The desktop no longer has the input access you gave Vantorel earlier (it may have been withdrawn in its settings), so it asks again. Phones cannot control this computer until you allow it.</source>
        <translation>El escritorio ya no tiene el acceso de entrada que le dio a Vantorel (quizá se retiró en su configuración), así que lo pide de nuevo. Los teléfonos no pueden controlar este ordenador hasta que lo permita.</translation>
    </message>
    <message>
        <source>Vantorel is already running; its pairing window is open.</source>
        <translation>Vantorel ya está en marcha; su ventana de emparejamiento está abierta.</translation>
    </message>
    <message>
        <source>Vantorel shows its pairing window.</source>
        <translation>Vantorel muestra su ventana de emparejamiento.</translation>
    </message>
    <message>
        <source>Vantorel is already running; its window is open.</source>
        <translation>Vantorel ya está en marcha; su ventana está abierta.</translation>
    </message>
    <message>
        <source>Left out text the layout has no key for</source>
        <translation>Texto omitido: sin tecla en el teclado</translation>
    </message>
    <message>
        <source>Text not typed: the desktop ended input access</source>
        <translation>Texto no escrito: el escritorio terminó el acceso de entrada</translation>
    </message>
</context>
<context>
    <name>ErrorDescription</name>
    <message>
        <source>invalid key</source>
        <translation>clave no válida</translation>
    </message>
    <message>
        <source>authentication failed</source>
        <translation>falló la autenticación</translation>
    </message>
    <message>
        <source>key generation failed</source>
        <translation>falló la generación de la clave</translation>
    </message>
    <message>
        <source>unencodable device</source>
        <translation>dispositivo imposible de guardar</translation>
    </message>
    <message>
        <source>invalid stored data</source>
        <translation>datos guardados no válidos</translation>
    </message>
    <message>
        <source>invalid stored key</source>
        <translation>clave guardada no válida</translation>
    </message>
</context>
<context>
    <name>TerminalApplication</name>
    <message>
        <source>Vantorel is already running on another terminal; it shows the pairing code there.</source>
        <translation>Vantorel ya está en marcha en otro terminal; muestra allí el código de emparejamiento.</translation>
    </message>
    <message>
        <source>Vantorel shows its pairing code on its terminal.</source>
        <translation>Vantorel muestra el código de emparejamiento en su terminal.</translation>
    </message>
</context>
<context>
    <name>TerminalApprovalPresenter</name>
    <message>
        <source>The phone withdrew its request.</source>
        <translation>El teléfono retiró su solicitud.</translation>
    </message>
    <message>
        <source>Allowed.</source>
        <translation>Permitido.</translation>
    </message>
    <message>
        <source>Denied.</source>
        <translation>Denegado.</translation>
    </message>
    <message>
        <source>Allow? [a = allow, Enter/Esc = deny]</source>
        <translation>¿Permitir? [a = permitir, Intro/Esc = denegar]</translation>
    </message>
    <message>
        <source>Turned away &quot;%1&quot;: a new phone can pair only while Vantorel runs on a terminal or on the desktop.</source>
        <translation>«%1» rechazado: un teléfono nuevo solo puede emparejarse mientras Vantorel está en marcha en un terminal o en el escritorio.</translation>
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
        <translation>  h      mostrar estas órdenes
  p      mostrar la dirección de emparejamiento y su código QR
  d      listar los dispositivos de confianza
  x N    eliminar el dispositivo de confianza N de esa lista
  s      si no se pueden leer los dispositivos de confianza: apartarlos, empezar sin ninguno
  q      salir (también Ctrl-C y Ctrl-D)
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
        <translation>Uso: vantorel [--pair | --status | --pause | --resume | --quit | --at-login | --version |
               --help]

Permite que un teléfono emparejado controle este ordenador. Vantorel está en la bandeja del
sistema, o en una ventana pequeña donde el escritorio no tiene bandeja; ciérralo desde su menú.
Se ejecuta un Vantorel por carpeta de datos: iniciarlo de nuevo muestra la ventana de
emparejamiento del que ya se ejecuta.

Sin sesión gráfica (ni DISPLAY ni WAYLAND_DISPLAY indican una pantalla que se pueda abrir)
funciona en el terminal. Muestra su estado, el código QR de emparejamiento y cada solicitud de
emparejamiento: a la permite (a partir de un segundo después de aparecer), Intro o Esc la
deniega. Acepta estas órdenes, cada una seguida de Intro:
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
        <translation>Estas opciones actúan sobre el Vantorel que ya se ejecuta:
  --pair      mostrar su ventana de emparejamiento (en el terminal, su código QR); inicia
              Vantorel si no hay ninguno
  --status    mostrar su estado en líneas key: value (serving, port, connected phone, input
              access, paused); devuelve 0 solo mientras da servicio
  --pause     dejar de aplicar la entrada de los teléfonos; siguen conectados
  --resume    volver a aplicar su entrada
  --quit      cerrarlo
Sin un Vantorel en ejecución, cada una salvo --pair lo indica y devuelve 1.

  --at-login  iniciado al entrar en la sesión: dar unos segundos a la bandeja para aparecer
  --version   mostrar la versión y salir
  --help      mostrar esta ayuda y salir
</translation>
    </message>
    <message>
        <source>one command at a time</source>
        <translation>solo una orden a la vez</translation>
    </message>
    <message>
        <source>unknown argument &apos;%1&apos;</source>
        <translation>argumento desconocido «%1»</translation>
    </message>
</context>
<context>
    <name>WebSocketServer</name>
    <message>
        <source>Restarting listener…</source>
        <translation>Reiniciando la escucha…</translation>
    </message>
    <message>
        <source>Could not save pairing. Please try again.</source>
        <translation>No se pudo guardar el emparejamiento. Inténtalo de nuevo.</translation>
    </message>
</context>
<context>
    <name>vantorel::AlertApprovalPresenter</name>
    <message>
        <source>Allow</source>
        <translation>Permitir</translation>
    </message>
    <message>
        <source>Deny</source>
        <translation>Denegar</translation>
    </message>
</context>
<context>
    <name>vantorel::AppWindows</name>
    <message>
        <source>Set Up Vantorel</source>
        <translation>Configurar Vantorel</translation>
    </message>
    <message>
        <source>Connect New Device</source>
        <translation>Conectar un dispositivo nuevo</translation>
    </message>
</context>
<context>
    <name>vantorel::ApprovalPrompt</name>
    <message>
        <source>Connection from &quot;%1&quot;</source>
        <translation>Conexión de «%1»</translation>
    </message>
    <message>
        <source>Allow only if it matches the number on your phone</source>
        <translation>Permítelo solo si coincide con el número de tu teléfono</translation>
    </message>
</context>
<context>
    <name>vantorel::InstanceCommand</name>
    <message>
        <source>Input paused: the phones stay connected, nothing they send is posted.</source>
        <translation>Entrada en pausa: los teléfonos siguen conectados, no se ejecuta nada de lo que envían.</translation>
    </message>
    <message>
        <source>Input resumed.</source>
        <translation>Entrada reanudada.</translation>
    </message>
    <message>
        <source>Vantorel is quitting.</source>
        <translation>Vantorel se está cerrando.</translation>
    </message>
    <message>
        <source>Vantorel runs but does not answer on %@; it may still be starting or be stuck.</source>
        <translation>Vantorel está en marcha pero no responde en %@; puede que aún esté arrancando o se haya bloqueado.</translation>
    </message>
    <message>
        <source>the running Vantorel refused: %@</source>
        <translation>el Vantorel en marcha lo rechazó: %@</translation>
    </message>
    <message>
        <source>Vantorel is not running.</source>
        <translation>Vantorel no está en marcha.</translation>
    </message>
    <message>
        <source>reached the running Vantorel on %@</source>
        <translation>se ha contactado con el Vantorel en marcha en %@</translation>
    </message>
</context>
<context>
    <name>vantorel::MenuActions</name>
    <message>
        <source>Set Aside and Start</source>
        <translation>Apartar e iniciar</translation>
    </message>
    <message>
        <source>The list of trusted devices cannot be read</source>
        <translation>No se puede leer la lista de dispositivos de confianza</translation>
    </message>
    <message>
        <source>%1

Vantorel can set the list aside, keeping it as a dated copy beside the original (nothing is deleted), and start with no trusted devices. Each phone then pairs again.</source>
        <translation>%1

Vantorel puede apartar la lista, guardándola como copia fechada junto al original (no se borra nada), y empezar sin dispositivos de confianza. Después cada teléfono se vuelve a emparejar.</translation>
    </message>
    <message>
        <source>Could not set the trusted devices aside: %1</source>
        <translation>No se pudieron apartar los dispositivos de confianza: %1</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
</context>
<context>
    <name>vantorel::MenuModel</name>
    <message>
        <source>Error: %1</source>
        <translation>Error: %1</translation>
    </message>
    <message>
        <source>● Connected: %1</source>
        <translation>● Conectado: %1</translation>
    </message>
    <message>
        <source>Waiting for connection</source>
        <translation>Esperando conexión</translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation>Iniciando…</translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation>Descartar</translation>
    </message>
    <message>
        <source>Trusted Devices…</source>
        <translation>Dispositivos de confianza…</translation>
    </message>
    <message>
        <source>Connect New Device…</source>
        <translation>Conectar un dispositivo nuevo…</translation>
    </message>
    <message>
        <source>Pause Input</source>
        <translation>Pausar la entrada</translation>
    </message>
    <message>
        <source>Launch at Login</source>
        <translation>Abrir al iniciar sesión</translation>
    </message>
    <message>
        <source>Notify when a phone connects</source>
        <translation>Avisar cuando se conecte un teléfono</translation>
    </message>
    <message>
        <source>Update available</source>
        <translation>Actualización disponible</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Salir</translation>
    </message>
    <message>
        <source>Set Aside Trusted Devices…</source>
        <translation>Apartar los dispositivos de confianza…</translation>
    </message>
    <message>
        <source>⚠︎ Input access required</source>
        <translation>⚠︎ Se necesita acceso de entrada</translation>
    </message>
    <message>
        <source>Send clipboard to phone</source>
        <translation>Enviar el portapapeles al teléfono</translation>
    </message>
    <message>
        <source>Command key</source>
        <translation>Tecla Comando</translation>
    </message>
    <message>
        <source>Ctrl (like Linux shortcuts)</source>
        <translation>Ctrl (como los atajos de Linux)</translation>
    </message>
    <message>
        <source>Super</source>
        <translation>Super</translation>
    </message>
    <message>
        <source>Clipboard unavailable in this session</source>
        <translation>Portapapeles no disponible en esta sesión</translation>
    </message>
    <message>
        <source>Type missing characters with Ctrl+Shift+U</source>
        <translation>Escribir los caracteres que faltan con Ctrl+Mayús+U</translation>
    </message>
</context>
<context>
    <name>vantorel::NotifyingApprovalPresenter</name>
    <message>
        <source>Show</source>
        <translation>Mostrar</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>Permitir</translation>
    </message>
    <message>
        <source>Deny</source>
        <translation>Denegar</translation>
    </message>
</context>
<context>
    <name>vantorel::OnboardingWindow</name>
    <message>
        <source>Continues automatically once allowed</source>
        <translation>Continúa automáticamente una vez permitido</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Hecho</translation>
    </message>
    <message>
        <source>Step 1: Allow input access</source>
        <translation>Paso 1: permitir el acceso de entrada</translation>
    </message>
    <message>
        <source>Step 2: Open the Vantorel phone app</source>
        <translation>Paso 2: abrir la app Vantorel en el teléfono</translation>
    </message>
    <message>
        <source>Needed to move the pointer and type</source>
        <translation>Necesario para mover el puntero y escribir</translation>
    </message>
    <message>
        <source>Allow Input Access…</source>
        <translation>Permitir el acceso de entrada…</translation>
    </message>
    <message>
        <source>How to Allow Input Access</source>
        <translation>Cómo permitir el acceso de entrada</translation>
    </message>
    <message>
        <source>Scan to get the Vantorel app for iPhone</source>
        <translation>Escanea para obtener la app Vantorel para iPhone</translation>
    </message>
</context>
<context>
    <name>vantorel::PairingContent</name>
    <message>
        <source>The server is not ready</source>
        <translation>El servidor no está listo</translation>
    </message>
    <message>
        <source>No network address found</source>
        <translation>No se encontró ninguna dirección de red</translation>
    </message>
    <message>
        <source>Paired with %1</source>
        <translation>Emparejado con %1</translation>
    </message>
    <message>
        <source>Scan with the Vantorel phone app</source>
        <translation>Escanea con la app Vantorel del teléfono</translation>
    </message>
    <message>
        <source>Port %1 is taken by another program: allow TCP port %2 in the firewall</source>
        <translation>Otro programa ocupa el puerto %1: permite el puerto TCP %2 en el cortafuegos</translation>
    </message>
    <message>
        <source>Connect this computer to the same Wi-Fi or network as the phone.</source>
        <translation>Conecta este ordenador a la misma red o Wi-Fi que el teléfono.</translation>
    </message>
</context>
<context>
    <name>vantorel::PhoneNotice</name>
    <message>
        <source>Phone paired</source>
        <translation>Teléfono emparejado</translation>
    </message>
    <message>
        <source>%1 is paired and now controls this computer.</source>
        <translation>%1 está emparejado y ahora controla este ordenador.</translation>
    </message>
    <message>
        <source>Phone took over</source>
        <translation>Un teléfono tomó el control</translation>
    </message>
    <message>
        <source>%1 took over control of this computer from %2.</source>
        <translation>%1 tomó el control de este ordenador en lugar de %2.</translation>
    </message>
    <message>
        <source>Phone connected</source>
        <translation>Teléfono conectado</translation>
    </message>
    <message>
        <source>%1 now controls this computer.</source>
        <translation>%1 controla ahora este ordenador.</translation>
    </message>
</context>
<context>
    <name>vantorel::TerminalFrontEnd</name>
    <message>
        <source>Vantorel %1 (no graphical session: serving from the terminal)</source>
        <translation>Vantorel %1 (sin sesión gráfica: funciona en el terminal)</translation>
    </message>
    <message>
        <source>Type h and Enter for the commands.</source>
        <translation>Escribe h e Intro para ver las órdenes.</translation>
    </message>
    <message>
        <source>  How to grant input access: %1</source>
        <translation>  Cómo permitir el acceso de entrada: %1</translation>
    </message>
    <message>
        <source>Input paused: nothing the phone sends is posted</source>
        <translation>Entrada en pausa: no se ejecuta nada de lo que envía el teléfono</translation>
    </message>
    <message>
        <source>Unknown command &quot;%1&quot;; type h for the commands.</source>
        <translation>Orden desconocida «%1»; escribe h para ver las órdenes.</translation>
    </message>
    <message>
        <source>Commands:</source>
        <translation>Órdenes:</translation>
    </message>
    <message>
        <source>A pairing request is answered with a (allow) or Enter or Esc (deny).</source>
        <translation>Responde a una solicitud de emparejamiento con a (permitir), o con Intro o Esc (denegar).</translation>
    </message>
    <message>
        <source>Type x and a number to delete that device.</source>
        <translation>Escribe x y un número para eliminar ese dispositivo.</translation>
    </message>
    <message>
        <source>There is no device %1 in the list; type d to list them.</source>
        <translation>No hay ningún dispositivo %1 en la lista; escribe d para listarlos.</translation>
    </message>
    <message>
        <source>Deleted &quot;%1&quot;.</source>
        <translation>«%1» eliminado.</translation>
    </message>
    <message>
        <source>New phones cannot pair: nobody could answer the pairing question here. Start Vantorel from a terminal or on the desktop to pair one; trusted phones connect as usual.</source>
        <translation>Los teléfonos nuevos no pueden emparejarse: aquí nadie podría responder a la pregunta de emparejamiento. Inicia Vantorel en un terminal o en el escritorio para emparejar uno; los teléfonos de confianza se conectan como siempre.</translation>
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
        <translation>Nunca conectado</translation>
    </message>
    <message>
        <source>Last connected: %1</source>
        <translation>Última conexión: %1</translation>
    </message>
    <message>
        <source>Trusted Devices</source>
        <translation>Dispositivos de confianza</translation>
    </message>
    <message>
        <source>No trusted devices</source>
        <translation>No hay dispositivos de confianza</translation>
    </message>
    <message>
        <source>The server is not running</source>
        <translation>El servidor no está en marcha</translation>
    </message>
    <message>
        <source>Could not delete: %1</source>
        <translation>No se pudo eliminar: %1</translation>
    </message>
</context>
<context>
    <name>vantorel::TrustedDevicesWindow</name>
    <message>
        <source>Delete</source>
        <translation>Eliminar</translation>
    </message>
</context>
</TS>
