// Bavarian texts (Boarisch). Written in dialect, not standard German; dates
// and numbers are formatted the German way.

import type { Messages } from './en';

export const bv: Messages = {
  app: {
    name: 'Veyra Terminal',
    description: 'SSH-Terminalverwaltung für olle Plattformen',
    version: 'Version',
    versionTag: 'v{version}',
    ended: 'Veyra Terminal is beendt. Den Tab kost jetz zuamacha.',
    notAvailable: 'De Ansicht gibt’s in dera Version ned.',
  },
  quit: {
    title: 'Veyra Terminal beendn?',
    activeConnections: 'Du host {count} offane Vabindung(a). De wern zuagmacht.',
    confirm: 'Wuist wirkli aufhörn?',
    unsavedFiles: 'In {count} offane(n) Datei(n) san Änderunga no ned gspeichert. De gehn varlorn.',
    cancel: 'Abbrecha',
    quit: 'Beendn',
  },
  titlebar: {
    notices: 'Letzte Meldunga',
    grayscaleOn: 'Arbeitsbereiche in Grau ozoagn',
    grayscaleOff: 'Arbeitsbereiche wieda in Farb ozoagn',
    appearanceAuto: "Ausschaun: automatisch (wia's System)",
    appearanceLight: 'Ausschaun: hell',
    appearanceDark: 'Ausschaun: dunkl',
    dashboard: 'Üwablick',
    help: 'Schnellstart-Oleitung',
    settings: 'Einstellunga',
    quit: 'Beendn',
  },
  sidebar: {
    title: 'Vabindungen',
    expand: 'Seitnleistn aufklappn',
    collapse: 'Seitnleistn zuaklappn',
    hideInactive: 'Inaktive vasteckn',
    showAll: 'Olle zoagn',
    sort: 'Listn sortiern',
    sortManual: 'Mei Reihnfolg',
    sortLastUsed: 'Zletzt gnumma',
    sortName: 'Nam',
    sortCreated: 'Dazua kemma',
    noActive: 'Koane aktivn Vabindungen',
    other: 'Sonstigs',
    channels: 'Offane SSH-Kanäi zu dem Host',
    notQuantumSafe: 'Ned quantnsicha',
    hasNotes: 'Hod Notizn',
    autoConnect: 'Vabindt si automatisch, wenn d’App startt',
    showOverview: 'Üwablick zoagn',
    disconnect: 'Trenna',
    disconnectConfirm: 'Vo {name} trenna?',
    newConnection: 'Neie Vabindung',
  },
  clipboard: {
    copied: 'Kopiert — {n} Zeichn',
    copyFailed: 'Kopiern is schiefganga — in d’Zwischenablag hod ma nix neischreim kenna',
    pasteEmpty: 'In da Zwischenablag is nix zum Eifügn',
    pasteFailed: 'Eifügn is schiefganga — d’Zwischenablag hod se ned lesn lassn',
  },
  terminal: {
    ready: 'Veyra Terminal is parat',
    menuCopy: 'Kopiern',
    menuPaste: 'Eifügn',
    pasteWarnTitle: '{lines} Zeiln eifügn?',
    pasteWarnMessage: 'Des Programm, des do grad lafft, hod Bracketed Paste ned eigschoit, drum ko’s a Eifügn ned vom Tippn ausanandahoitn — a jede Zeil werd ois eigana Befehl gschickt. Programm, de’s eischoitn (a Shell-Eingabzeil, de meistn Editorn), frogn des nia.',
    pasteWarnConfirm: 'Trotzdem eifügn',
    searchPlaceholder: 'Suacha…',
    searchPrev: 'Zruck (Umschoit+Eingab)',
    searchNext: 'Weida (Eingab)',
    searchClose: 'Zuamacha (Esc)',
  },
  errors: {
    UNKNOWN: 'Do is a unbekannta Fehla passiert',
    SYS_000: 'Interna Systemfehla',
    SYS_001: "D'Anwendung hod se ned startn lassn",
    SSH_000: "D'SSH-Vabindung hod ned highaut",
    SSH_001: 'Unbekannta Host. Wuist dem Schlüssl traun?',
    SSH_002: 'Da Host-Schlüssl hod se ned bstätign lassn. Kannt sei, dass se da Host-Schlüssl gändat hod.',
    SSH_003: "D'Vabindung hod z'lang braucht",
    SSH_004: "As Netz is ned z'erreicha",
    SSH_005: 'Fehla im SSH-Protokoll',
    SSH_006: 'Host ned gfundn – da Nam hod se ned auflösn lassn',
    SSH_007:
      "Z'vui Tabs auf dem Host – da Server mog koa weidane Sitzung mehr (sshd MaxSessions). " +
      'Mach an Tab zua oda dreh MaxSessions in da sshd_config drent aufm Server aufe.',
    SSH_008: "De gschützte Sitzung gibt's aufm Host drent nimma",
    SSH_009: "D'Shell-Integration hod se auf dem Host ned installiern lassn",
    SSH_010: "Da Host-Schlüssl hod se gändat, seit ma dem Server 's erste Moi traut ham",
    SSH_011:
      "Unter dera Adress im lokaln Netz hod se nix grührt. macOS frogt 's erste Moi um Erlaubnis – " +
      'lass Veyra Terminal unter Systemeinstellungen › Datenschutz & Sicherheit › Lokales Netzwerk zua. ' +
      "Sunst schau, ob des Gerät eigschalt und z'erreicha is.",
    SSH_012:
      'Nachm Neiverbindn hod se a Tunnel ned wiederherstelln lassn – an lokaln Port hod a anders Programm bsetzt. ' +
      'Mach des zua und mach an Tunnel nomoi auf.',
    SSH_013:
      'Da Server lasst koa Portweiterleitung zua, drum ko a Tunnel nix transportiern. ' +
      "Sei sshd is mit 'AllowTcpForwarding no' eigstellt – des is bei Servern auf Alpine-Basis gang und gäbe, " +
      'do is des da Standard. Oana, der an den Server hikimmt, muaß des erlaubn.',
    AUTH_001: "D'Anmeldung hod ned highaut. Schau nomoi nach Benutzernam und Passwort.",
    AUTH_002: "D'Anmeldung mim Schlüssl hod ned highaut. Schau da de Rechte vo da Schlüssldatei o.",
    AUTH_003: 'Fürn SSH-Schlüssl brauchst a Passphrase',
    AUTH_004: 'Des SSH-Schlüsslformat passt ned',
    AUTH_005: "Auf dem Rechna gibt's koan SSH-Agent, den ma hernehma kannt",
    AUTH_006: 'De Vabindung meldt se mit am Passwort o, aba es is koans ogebn worn.',
    PTY_000: 'As Terminal hod se ned startn lassn',
    PTY_001: "D'Größ vom Terminal hod se ned ändern lassn",
    PTY_002: "D'Terminalsitzung is auf oamoi aus gwen",
    DB_000: 'Fehla in da Datenbank',
    DB_001: "D'Vabindung hod se ned speichan lassn",
    DB_002: "D'Vabindunga ham se ned lodn lassn",
    DB_003:
      'Dei Einstellungsdatei hod se ned lesn lassn. Veyra Terminal is mit laare Einstellunga gstart – ' +
      'glöscht is nix worn. De oide Datei liegt danebn, hoaßt .broken-<Zeitstempl>, ' +
      'und mit am Texteditor kriagt ma de meistns wieda hi.',
    DB_004: 'De Datei is koa Hostlistn, de Veyra Terminal lesn ko',
    KEY_000: 'Da SSH-Schlüssl hod se ned lodn lassn',
    KEY_001: 'Des SSH-Schlüsslformat passt ned',
    KEY_002: 'De Passphrase stimmt ned',
    KEY_003: 'Da Schlüssl hod se auf dem Host ned installiern lassn.',
    SFTP_000: 'SFTP-Fehla',
    SFTP_001: 'Datei oda Verzeichnis ned gfundn',
    SFTP_002: 'Zuagriff vaweigert',
    SFTP_003: "Datei z'groß (hechstns 512 KB)",
    SFTP_004: 'Koa SFTP-Sitzung offn',
    SFTP_005: 'Nauf- oda Owaladn hod ned highaut',
    SFTP_006: 'Der Host hod koa SFTP – da Server bietet koa Dateiübertragung o',
    SFTP_007:
      'Des is a Ordner und koa Datei – zieh an Ordner auf a Terminal oda in an Dateibaam, dann werd a naufglodn',
    URL_001: 'Nur http- und https-Links kinnan aufgmacht wern',
    URL_002: "D'Seitn is ned z'erreicha",
    URL_003: 'Da Server hod mit am Fehla gantwort',
    URL_004: "D'Seitn hod se ned bis zum End lesn lassn",
    URL_005: "D'Seitn is z'groß zum Ozoagn",
    URL_006:
      'Koa Programm auf dem System hod an Link aufmacha kinna. ' +
      "Unter WSL installierst wslu (apt install wslu) oda kopierst d'Adress in an Browser.",
    viewRaw: 'Originalfehla ozoagn',
    hideRaw: 'Originalfehla wegdoa',
    clickToDismiss: 'Zum Zuamacha klicka',
  },
  confirm: {
    title: 'Bittschön bstätign',
    cancel: 'Abbrecha',
    confirm: 'Bstätign',
  },
  settings: {
    windowTitle: 'Allgemoane Einstellunga',
    security: 'Sicherheit',
    themes: 'Farbschemas',
    language: 'Sprach',
    terminal: 'Terminal',
    sftp: 'SFTP',
    about: 'Üba',
  },
  unlock: {
    prompt: "Hauptpasswort eigem, nacha geht's weida",
    passwordLabel: 'Hauptpasswort',
    submit: 'Aufsperrn',
    checking: 'Werd gprüft…',
    incorrect: 'Des Passwort is foisch.',
    failed: 'Do is a Fehla passiert.',
  },
  workspace: {
    firstRunHint:
      "Veyra Terminal vabindt se über SSH mit deine Server. Fürn Ofang legst an Server o, wo'st di omeldn kost.",
    addConnection: 'A Vabindung dazuadoa',
    selectHost: 'Suach da an Host in da Seitnleistn aus oda leg a neie Vabindung o.',
    connectForFiles: 'Vabind di zerscht mit am Host, nacha kost de Dateien durchschaun.',
  },
  splash: {
    clickToContinue: "Klick, nacha geht's weida",
  },
  dashboard: {
    title: 'Üwablick',
  },
  overview: {
    sftpUnavailable: "SFTP gibt's auf dem Host ned",
  },
  appkey: {
    settingsTitle: 'SSH-Schlüssl',
    setupTitle: 'Richt dein SSH-Schlüssl für Veyra Terminal ei',
    setupIntro:
      'Veyra Terminal ko se mit am eigna SSH-Schlüssl statt mit am Passwort auf deine Server omeldn. ' +
      "Importier an Schlüssl, den'st scho host, oda mach da an neia.",
    importKey: 'Vorhandna Schlüssl importiern',
    generateKey: 'Neia Schlüssl macha',
    keyType: 'Schlüsslart',
    fingerprint: 'Fingaabdruck',
    backupWarning:
      'Heb da a Kopie vom privatn Schlüssl guad auf. Wenn a weg is, kummt Veyra Terminal auf de Server, ' +
      'de eam traun, nimma nei.',
    savePrivateKey: 'Privatn Schlüssl speichan…',
    copyPublicKey: 'Öffentlichn Schlüssl kopiern',
    copied: 'kopiert',
  },
  connlog: {
    tab: 'Bericht',
  },
  hostshare: {
    tab: 'Hostlistn',
  },
  common: {
    cancel: 'Abbrecha',
    confirm: 'Bstätign',
    ok: 'Passt',
    close: 'Zuamacha',
    save: 'Speichan',
    delete: 'Löschn',
    show: 'Ozoagn',
    hide: 'Vastecka',
    loading: 'Werd glodn…',
    later: 'Spada',
    done: 'Fertig',
  },
  toast: {
    region: 'Meldunga',
    showMore: 'No {n} mehr ozoagn',
    showFewer: 'Weniga ozoagn',
    dismissAll: 'Olle wegdoa',
    viewRaw: 'Originalfehla ozoagn',
    hideRaw: 'Originalfehla wegdoa',
    whichHosts: 'Wöche Hosts?',
    hideHosts: 'Hosts wegdoa',
    andMore: 'und no {n} mehr',
    count: 'So oft is des passiert',
    history: 'Letzte Meldunga',
    clearHistory: 'Ausramma',
    historyEmpty: 'Bis jetz is no nix passiert.',
  },
  whatsNew: {
    title: 'Veyra Terminal is aktualisiert worn',
    version: 'Jetz laaft bei dir de Version {version}.',
    changesOnline: 'Wos se in dera Version gändat hod, steht auf unsra Webseitn.',
    later: 'Spada',
    open: 'Wos is nei',
  },
};
