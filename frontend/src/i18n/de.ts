// German texts.

import type { Messages } from './en';

export const de: Messages = {
  app: {
    name: 'Veyra Terminal',
    description: 'Plattformübergreifender SSH-Terminalmanager',
    version: 'Version',
    versionTag: 'v{version}',
    ended: 'Veyra Terminal wurde beendet. Sie können diesen Tab jetzt schließen.',
    notAvailable: 'Diese Ansicht ist in dieser Version nicht verfügbar.',
  },
  quit: {
    title: 'Veyra Terminal beenden?',
    activeConnections: 'Sie haben {count} aktive Verbindung(en). Sie werden getrennt.',
    confirm: 'Möchten Sie das Programm wirklich beenden?',
    unsavedFiles: 'In {count} geöffneten Datei(en) gibt es ungespeicherte Änderungen. Sie gehen verloren.',
    cancel: 'Abbrechen',
    quit: 'Beenden',
  },
  titlebar: {
    notices: 'Letzte Meldungen',
    grayscaleOn: 'Arbeitsbereiche in Graustufen anzeigen',
    grayscaleOff: 'Arbeitsbereiche in Farbe anzeigen',
    appearanceAuto: 'Darstellung: automatisch (wie das System)',
    appearanceLight: 'Darstellung: hell',
    appearanceDark: 'Darstellung: dunkel',
    dashboard: 'Dashboard',
    help: 'Schnellstart-Anleitung',
    settings: 'Einstellungen',
    quit: 'Beenden',
  },
  sidebar: {
    title: 'Verbindungen',
    expand: 'Seitenleiste ausklappen',
    collapse: 'Seitenleiste einklappen',
    hideInactive: 'Inaktive ausblenden',
    showAll: 'Alle anzeigen',
    sort: 'Liste sortieren',
    sortManual: 'Meine Reihenfolge',
    sortLastUsed: 'Zuletzt verwendet',
    sortName: 'Name',
    sortCreated: 'Hinzugefügt',
    noActive: 'Keine aktiven Verbindungen',
    other: 'Sonstige',
    channels: 'Offene SSH-Kanäle zu diesem Host',
    notQuantumSafe: 'Nicht quantensicher',
    hasNotes: 'Hat Notizen',
    autoConnect: 'Verbindet sich automatisch beim Start der App',
    showOverview: 'Übersicht anzeigen',
    disconnect: 'Trennen',
    disconnectConfirm: 'Verbindung zu {name} trennen?',
    newConnection: 'Neue Verbindung',
  },
  clipboard: {
    copied: 'Kopiert — {n} Zeichen',
    copyFailed: 'Kopieren fehlgeschlagen — die Zwischenablage konnte nicht beschrieben werden',
    pasteEmpty: 'Nichts zum Einfügen in der Zwischenablage',
    pasteFailed: 'Einfügen fehlgeschlagen — die Zwischenablage konnte nicht gelesen werden',
  },
  terminal: {
    ready: 'Veyra Terminal bereit',
    menuCopy: 'Kopieren',
    menuPaste: 'Einfügen',
    pasteWarnTitle: '{lines} Zeilen einfügen?',
    pasteWarnMessage: 'Das hier laufende Programm hat Bracketed Paste nicht eingeschaltet und kann Einfügen deshalb nicht von Tippen unterscheiden — jede Zeile wird als eigener Befehl gesendet. Programme, die es einschalten (eine Shell-Eingabezeile, die meisten Editoren), lösen diese Frage nie aus.',
    pasteWarnConfirm: 'Trotzdem einfügen',
    searchPlaceholder: 'Suchen…',
    searchPrev: 'Zurück (Umschalt+Eingabe)',
    searchNext: 'Weiter (Eingabe)',
    searchClose: 'Schließen (Esc)',
  },
  errors: {
    UNKNOWN: 'Ein unbekannter Fehler ist aufgetreten',
    SYS_000: 'Interner Systemfehler',
    SYS_001: 'Die Anwendung konnte nicht initialisiert werden',
    SSH_000: 'SSH-Verbindung fehlgeschlagen',
    SSH_001: 'Unbekannter Host. Möchten Sie diesem Schlüssel vertrauen?',
    SSH_002: 'Überprüfung des Host-Schlüssels fehlgeschlagen. Der Host-Schlüssel hat sich möglicherweise geändert.',
    SSH_003: 'Zeitüberschreitung beim Verbindungsaufbau',
    SSH_004: 'Netzwerk nicht erreichbar',
    SSH_005: 'SSH-Protokollfehler',
    SSH_006: 'Host nicht gefunden – der Name konnte nicht aufgelöst werden',
    SSH_007:
      'Zu viele Tabs auf diesem Host – der Server hat eine weitere Sitzung abgelehnt (sshd MaxSessions). ' +
      'Schließen Sie einen Tab oder erhöhen Sie MaxSessions in der sshd_config des entfernten Rechners.',
    SSH_008: 'Die geschützte Sitzung existiert auf dem entfernten Host nicht mehr',
    SSH_009: 'Die Shell-Integration konnte auf diesem Host nicht installiert werden',
    SSH_010: 'Der Host-Schlüssel hat sich geändert, seit diesem Server zum ersten Mal vertraut wurde',
    SSH_011:
      'An dieser Adresse im lokalen Netzwerk hat nichts geantwortet. macOS fragt beim ersten Mal um Erlaubnis – ' +
      'erlauben Sie Veyra Terminal unter Systemeinstellungen › Datenschutz & Sicherheit › Lokales Netzwerk. ' +
      'Andernfalls prüfen Sie, ob das Gerät eingeschaltet und erreichbar ist.',
    SSH_012:
      'Ein Tunnel konnte nach dem erneuten Verbinden nicht wiederhergestellt werden – der lokale Port ' +
      'wird von einem anderen Programm belegt. Beenden Sie dieses und öffnen Sie den Tunnel erneut.',
    SSH_013:
      'Der Server erlaubt keine Portweiterleitung, daher kann ein Tunnel nichts übertragen. ' +
      "Sein sshd ist mit 'AllowTcpForwarding no' konfiguriert – üblich bei Alpine-basierten Servern, " +
      'wo das die Voreinstellung ist. Jemand mit Zugriff auf den Server muss es erlauben.',
    AUTH_001: 'Authentifizierung fehlgeschlagen. Überprüfen Sie Benutzername und Passwort.',
    AUTH_002: 'Schlüssel-Authentifizierung fehlgeschlagen. Überprüfen Sie die Berechtigungen der Schlüsseldatei.',
    AUTH_003: 'Für den SSH-Schlüssel ist eine Passphrase erforderlich',
    AUTH_004: 'Ungültiges SSH-Schlüsselformat',
    AUTH_005: 'Kein nutzbarer SSH-Agent auf diesem Rechner',
    AUTH_006: 'Für eine Verbindung mit Passwort-Anmeldung wurde kein Passwort angegeben.',
    PTY_000: 'Das Terminal konnte nicht initialisiert werden',
    PTY_001: 'Die Terminalgröße konnte nicht geändert werden',
    PTY_002: 'Die Terminalsitzung wurde unerwartet beendet',
    DB_000: 'Datenbankfehler',
    DB_001: 'Die Verbindung konnte nicht gespeichert werden',
    DB_002: 'Die Verbindungen konnten nicht geladen werden',
    DB_003:
      'Ihre Einstellungsdatei konnte nicht gelesen werden. Veyra Terminal wurde mit leeren Einstellungen gestartet – ' +
      'es wurde nichts gelöscht. Die alte Datei liegt daneben unter dem Namen .broken-<Zeitstempel> ' +
      'und lässt sich meist mit einem Texteditor reparieren.',
    DB_004: 'Diese Datei ist keine Hostliste, die Veyra Terminal lesen kann',
    KEY_000: 'Der SSH-Schlüssel konnte nicht geladen werden',
    KEY_001: 'Ungültiges SSH-Schlüsselformat',
    KEY_002: 'Ungültige Passphrase',
    KEY_003: 'Der Schlüssel konnte auf diesem Host nicht installiert werden.',
    SFTP_000: 'SFTP-Fehler',
    SFTP_001: 'Datei oder Verzeichnis nicht gefunden',
    SFTP_002: 'Zugriff verweigert',
    SFTP_003: 'Datei zu groß (max. 512 KB)',
    SFTP_004: 'Keine aktive SFTP-Sitzung',
    SFTP_005: 'Hoch- oder Herunterladen fehlgeschlagen',
    SFTP_006: 'Dieser Host hat kein SFTP – der Server bietet keine Dateiübertragung an',
    SFTP_007:
      'Das ist ein Ordner, keine Datei – ziehen Sie einen Ordner auf ein Terminal oder in den Dateibaum, ' +
      'um ihn hochzuladen',
    URL_001: 'Nur http- und https-Links können geöffnet werden',
    URL_002: 'Die Seite ist nicht erreichbar',
    URL_003: 'Der Server hat mit einem Fehler geantwortet',
    URL_004: 'Die Seite konnte nicht vollständig gelesen werden',
    URL_005: 'Die Seite ist zu groß für die Anzeige',
    URL_006:
      'Kein Programm auf diesem System konnte den Link öffnen. ' +
      'Installieren Sie unter WSL wslu (apt install wslu) oder kopieren Sie die Adresse in einen Browser.',
    viewRaw: 'Originalfehler anzeigen',
    hideRaw: 'Originalfehler ausblenden',
    clickToDismiss: 'Zum Schließen klicken',
  },
  confirm: {
    title: 'Bitte bestätigen',
    cancel: 'Abbrechen',
    confirm: 'Bestätigen',
  },
  settings: {
    windowTitle: 'Globale Einstellungen',
    security: 'Sicherheit',
    themes: 'Farbschemata',
    language: 'Sprache',
    terminal: 'Terminal',
    sftp: 'SFTP',
    about: 'Über',
  },
  unlock: {
    prompt: 'Geben Sie das Hauptpasswort ein, um fortzufahren',
    passwordLabel: 'Hauptpasswort',
    submit: 'Entsperren',
    checking: 'Wird geprüft…',
    incorrect: 'Falsches Passwort.',
    failed: 'Es ist ein Fehler aufgetreten.',
  },
  workspace: {
    firstRunHint:
      'Veyra Terminal verbindet sich per SSH mit Ihren Servern. ' +
      'Legen Sie zuerst einen Server an, auf dem Sie sich anmelden können.',
    addConnection: 'Verbindung hinzufügen',
    selectHost: 'Wählen Sie einen Host in der Seitenleiste aus oder legen Sie eine neue Verbindung an.',
    connectForFiles: 'Verbinden Sie sich zuerst mit einem Host, um Dateien zu durchsuchen.',
  },
  splash: {
    clickToContinue: 'Zum Fortfahren klicken',
  },
  dashboard: {
    title: 'Dashboard',
  },
  overview: {
    sftpUnavailable: 'SFTP ist auf diesem Host nicht verfügbar',
  },
  appkey: {
    settingsTitle: 'SSH-Schlüssel',
    setupTitle: 'Richten Sie Ihren SSH-Schlüssel für Veyra Terminal ein',
    setupIntro:
      'Veyra Terminal kann sich mit einem eigenen SSH-Schlüssel statt mit einem Passwort an Ihren Servern anmelden. ' +
      'Importieren Sie einen vorhandenen Schlüssel oder erzeugen Sie einen neuen.',
    importKey: 'Vorhandenen Schlüssel importieren',
    generateKey: 'Neuen Schlüssel erzeugen',
    keyType: 'Schlüsseltyp',
    fingerprint: 'Fingerabdruck',
    backupWarning:
      'Bewahren Sie eine Kopie des privaten Schlüssels an einem sicheren Ort auf. Geht er verloren, ' +
      'kann sich Veyra Terminal nicht mehr an den Servern anmelden, die ihm vertrauen.',
    savePrivateKey: 'Privaten Schlüssel speichern…',
    copyPublicKey: 'Öffentlichen Schlüssel kopieren',
    copied: 'kopiert',
  },
  connlog: {
    tab: 'Bericht',
  },
  hostshare: {
    tab: 'Hostliste',
  },
  common: {
    cancel: 'Abbrechen',
    confirm: 'Bestätigen',
    ok: 'OK',
    close: 'Schließen',
    save: 'Speichern',
    delete: 'Löschen',
    show: 'Anzeigen',
    hide: 'Ausblenden',
    loading: 'Wird geladen…',
    later: 'Später',
    done: 'Fertig',
  },
  toast: {
    region: 'Meldungen',
    showMore: '{n} weitere anzeigen',
    showFewer: 'Weniger anzeigen',
    dismissAll: 'Alle schließen',
    viewRaw: 'Originalfehler anzeigen',
    hideRaw: 'Originalfehler ausblenden',
    whichHosts: 'Welche Hosts?',
    hideHosts: 'Hosts ausblenden',
    andMore: 'und {n} weitere',
    count: 'So oft ist das passiert',
    history: 'Letzte Meldungen',
    clearHistory: 'Leeren',
    historyEmpty: 'Bisher ist nichts passiert.',
  },
  whatsNew: {
    title: 'Veyra Terminal wurde aktualisiert',
    version: 'Sie verwenden jetzt Version {version}.',
    changesOnline: 'Was sich in dieser Version geändert hat, lesen Sie auf unserer Website.',
    later: 'Später',
    open: 'Neuigkeiten',
  },
};
