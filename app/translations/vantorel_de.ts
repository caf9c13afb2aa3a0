<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AppDelegate</name>
    <message>
        <source>Could not load this computer&apos;s key (%@)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server is not running</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AppModel</name>
    <message>
        <source>Could not load trusted devices (%@)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Login item failed: %@</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DesktopApplication</name>
    <message>
        <source>Vantorel is already running; its pairing window is open.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ErrorDescription</name>
    <message>
        <source>invalid key</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>authentication failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>key generation failed</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TerminalApplication</name>
    <message>
        <source>Vantorel is already running on another terminal; it shows the pairing code there.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TerminalApprovalPresenter</name>
    <message>
        <source>The phone withdrew its request.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allowed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Denied.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow? [a = allow, Enter/Esc = deny]</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TerminalCommand</name>
    <message>
        <source>  h      show these commands
  p      show the pairing URL and its QR code
  d      list the trusted devices
  x N    delete trusted device N of that list
  q      quit (Ctrl-C and Ctrl-D too)
</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>WebSocketServer</name>
    <message>
        <source>Restarting listener…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not save pairing. Please try again.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vantorel::AlertApprovalPresenter</name>
    <message>
        <source>Allow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deny</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vantorel::AppWindows</name>
    <message>
        <source>Set Up Vantorel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect New Device</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vantorel::ApprovalPrompt</name>
    <message>
        <source>Connection from &quot;%1&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow only if it matches the number on your iPhone</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vantorel::InstanceCommand</name>
    <message>
        <source>Input paused: the phones stay connected, nothing they send is posted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Input resumed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vantorel is quitting.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vantorel runs but does not answer on %@; it may still be starting or be stuck.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the running Vantorel refused: %@</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vantorel is not running.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vantorel::MenuModel</name>
    <message>
        <source>Error: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>● Connected: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for connection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Starting…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>⚠︎ Accessibility permission required</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dismiss</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trusted Devices…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect New Device…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause Input</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Launch at Login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Send Mac clipboard to iPhone</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notify when a phone connects</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vantorel::OnboardingWindow</name>
    <message>
        <source>Step 1: Allow Accessibility</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Step 2: Open Vantorel on your iPhone</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Needed to move the mouse and type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open System Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continues automatically once allowed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scan to get the iPhone app</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vantorel::PairingContent</name>
    <message>
        <source>The server is not ready</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No network address found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scan with Vantorel on your iPhone</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vantorel::PhoneNotice</name>
    <message>
        <source>Phone paired</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is paired and now controls this computer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Phone took over</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 took over control of this computer from %2.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Phone connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 now controls this computer.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vantorel::TerminalFrontEnd</name>
    <message>
        <source>Vantorel %1 (no graphical session: serving from the terminal)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type h and Enter for the commands.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>  How to grant input access: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Input paused: nothing the phone sends is posted</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown command &quot;%1&quot;; type h for the commands.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Commands:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A pairing request is answered with a (allow) or Enter or Esc (deny).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Type x and a number to delete that device.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is no device %1 in the list; type d to list them.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Deleted &quot;%1&quot;.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vantorel::TrustedDeviceRows</name>
    <message>
        <source>Never connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last connected: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trusted Devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No trusted devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server is not running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not delete: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vantorel::TrustedDevicesWindow</name>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
