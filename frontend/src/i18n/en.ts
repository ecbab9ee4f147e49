// English texts, the reference catalogue. Every other language has exactly
// the same key tree (the type below enforces it); at run time a key missing
// in a language falls back to English, then to the key itself.
//
// "{name}" marks a value filled in by the caller; translations keep the same
// placeholders.

export const en = {
  app: {
    name: 'Veyra Terminal',
    description: 'Cross-platform SSH terminal manager',
    version: 'Version',
    versionTag: 'v{version}',
    ended: 'Veyra Terminal has ended. You can close this tab.',
    notAvailable: 'This view is not available in this build.',
  },
  quit: {
    title: 'Quit Veyra Terminal?',
    activeConnections: 'You have {count} active connection(s). They will be closed.',
    confirm: 'Are you sure you want to quit?',
    unsavedFiles: '{count} open file(s) have unsaved changes. They will be lost.',
    cancel: 'Cancel',
    quit: 'Quit',
  },
  titlebar: {
    notices: 'Recent notices',
    grayscaleOn: 'Show the workspaces in grayscale',
    grayscaleOff: 'Show the workspaces in colour',
    appearanceAuto: 'Appearance: automatic (follows the system)',
    appearanceLight: 'Appearance: light',
    appearanceDark: 'Appearance: dark',
    dashboard: 'Dashboard',
    help: 'Quick start guide',
    settings: 'Settings',
    quit: 'Quit',
  },
  sidebar: {
    title: 'Connections',
    expand: 'Expand the sidebar',
    collapse: 'Collapse the sidebar',
    hideInactive: 'Hide inactive',
    showAll: 'Show all',
    sort: 'Sort the list',
    sortManual: 'My order',
    sortLastUsed: 'Last used',
    sortName: 'Name',
    sortCreated: 'Added',
    noActive: 'No active connections',
    other: 'Other',
    channels: 'SSH channels open to this host',
    notQuantumSafe: 'Not quantum-safe',
    hasNotes: 'Has notes',
    autoConnect: 'Connects automatically when the app starts',
    showOverview: 'Show overview',
    disconnect: 'Disconnect',
    disconnectConfirm: 'Disconnect from {name}?',
    newConnection: 'New Connection',
  },
  clipboard: {
    copied: 'Copied — {n} characters',
    copyFailed: 'Copying failed — the clipboard could not be written',
    pasteEmpty: 'Nothing in the clipboard to paste',
    pasteFailed: 'Paste failed — the clipboard could not be read',
  },
  terminal: {
    ready: 'Veyra Terminal ready',
    menuCopy: 'Copy',
    menuPaste: 'Paste',
    pasteWarnTitle: 'Paste {lines} lines?',
    pasteWarnMessage: 'The application running here has not enabled bracketed paste, so it cannot tell a paste from typing — each line will be sent as its own command. Applications that do enable it (a shell prompt, most editors) never raise this.',
    pasteWarnConfirm: 'Paste anyway',
    searchPlaceholder: 'Search…',
    searchPrev: 'Previous (Shift+Enter)',
    searchNext: 'Next (Enter)',
    searchClose: 'Close (Esc)',
  },
  errors: {
    UNKNOWN: 'An unknown error occurred',
    SYS_000: 'Internal system error',
    SYS_001: 'Failed to initialize application',
    SSH_000: 'SSH connection failed',
    SSH_001: 'Unknown host. Do you want to trust this key?',
    SSH_002: 'Host key verification failed. The host key may have changed.',
    SSH_003: 'Connection timeout',
    SSH_004: 'Network unreachable',
    SSH_005: 'SSH protocol error',
    SSH_006: 'Host not found — the name could not be resolved',
    SSH_007:
      'Too many tabs on this host — the server refused another session (sshd MaxSessions). ' +
      'Close a tab, or raise MaxSessions in the remote sshd_config.',
    SSH_008: 'The protected session no longer exists on the remote host',
    SSH_009: 'Shell integration could not be installed on this host',
    SSH_010: 'The host key has changed since this server was first trusted',
    SSH_011:
      'Nothing answered at this address on the local network. macOS asks for permission the first time — ' +
      'allow Veyra Terminal under System Settings › Privacy & Security › Local Network. ' +
      'Otherwise check that the device is switched on and reachable.',
    SSH_012:
      'A tunnel could not be restored after reconnecting — the local port is in use by another program. ' +
      'Close it and open the tunnel again.',
    SSH_013:
      'The server does not allow port forwarding, so a tunnel cannot carry anything. ' +
      "Its sshd is configured with 'AllowTcpForwarding no' — common on Alpine-based servers, where it is the default. " +
      'Someone with access to the server has to allow it.',
    AUTH_001: 'Authentication failed. Check username and password.',
    AUTH_002: 'Key authentication failed. Check key file permissions.',
    AUTH_003: 'Passphrase required for SSH key',
    AUTH_004: 'Invalid SSH key format',
    AUTH_005: 'No usable SSH agent on this machine',
    AUTH_006: 'No password was given for a connection that authenticates with one.',
    PTY_000: 'Terminal initialization failed',
    PTY_001: 'Terminal resize failed',
    PTY_002: 'Terminal session ended unexpectedly',
    DB_000: 'Database error',
    DB_001: 'Failed to save connection',
    DB_002: 'Failed to load connections',
    DB_003:
      'Your settings file could not be read. Veyra Terminal started with empty settings — nothing was deleted. ' +
      'The old file is beside it, named .broken-<timestamp>, and a text editor can usually repair it.',
    DB_004: 'This file is not a host list Veyra Terminal can read',
    KEY_000: 'Failed to load SSH key',
    KEY_001: 'Invalid SSH key format',
    KEY_002: 'Invalid passphrase',
    KEY_003: 'The key could not be installed on this host.',
    SFTP_000: 'SFTP error',
    SFTP_001: 'File or directory not found',
    SFTP_002: 'Permission denied',
    SFTP_003: 'File too large (max 512 KB)',
    SFTP_004: 'No active SFTP session',
    SFTP_005: 'Upload/download failed',
    SFTP_006: 'This host has no SFTP — the server offers no file transfer',
    SFTP_007: 'That is a folder, not a file — drag a folder onto a terminal or the file tree to upload it',
    URL_001: 'Only http and https links can be opened',
    URL_002: 'The page could not be reached',
    URL_003: 'The server answered with an error',
    URL_004: 'The page could not be read to the end',
    URL_005: 'The page is too large to display',
    URL_006:
      'No program on this system could open the link. ' +
      'Under WSL, install wslu (apt install wslu) or copy the address into a browser.',
    viewRaw: 'View raw error',
    hideRaw: 'Hide raw error',
    clickToDismiss: 'Click to dismiss',
  },
  confirm: {
    title: 'Please confirm',
    cancel: 'Cancel',
    confirm: 'Confirm',
  },
  settings: {
    windowTitle: 'Global settings',
    security: 'Security',
    themes: 'Themes',
    language: 'Language',
    terminal: 'Terminal',
    sftp: 'SFTP',
    about: 'About',
  },
  unlock: {
    prompt: 'Enter master password to continue',
    passwordLabel: 'Master password',
    submit: 'Unlock',
    checking: 'Checking…',
    incorrect: 'Incorrect password.',
    failed: 'An error occurred.',
  },
  workspace: {
    firstRunHint: 'Veyra Terminal connects to your servers over SSH. To begin, add a server you can log in to.',
    addConnection: 'Add a connection',
    selectHost: 'Select a host from the sidebar or create a new connection.',
    connectForFiles: 'Connect to a host first to browse files.',
  },
  splash: {
    clickToContinue: 'Click to continue',
  },
  dashboard: {
    title: 'Dashboard',
  },
  overview: {
    sftpUnavailable: 'SFTP is not available on this host',
  },
  appkey: {
    settingsTitle: 'SSH Key',
    setupTitle: 'Set up your Veyra Terminal SSH Key',
    setupIntro:
      'Veyra Terminal can log in to your servers with its own SSH key instead of a password. ' +
      'Import a key you already have or generate a new one.',
    importKey: 'Import existing key',
    generateKey: 'Generate new key',
    keyType: 'Key type',
    fingerprint: 'Fingerprint',
    backupWarning:
      'Keep a copy of the private key in a safe place. If it is lost, Veyra Terminal can no longer log in ' +
      'to the servers that trust it.',
    savePrivateKey: 'Save private key…',
    copyPublicKey: 'Copy public key',
    copied: 'copied',
  },
  connlog: {
    tab: 'Report',
  },
  hostshare: {
    tab: 'Host list',
  },
  common: {
    cancel: 'Cancel',
    confirm: 'Confirm',
    ok: 'OK',
    close: 'Close',
    save: 'Save',
    delete: 'Delete',
    show: 'Show',
    hide: 'Hide',
    loading: 'Loading…',
    later: 'Later',
    done: 'Done',
  },
  toast: {
    region: 'Notices',
    showMore: 'Show {n} more',
    showFewer: 'Show fewer',
    dismissAll: 'Dismiss all',
    viewRaw: 'View raw error',
    hideRaw: 'Hide raw error',
    whichHosts: 'Which hosts?',
    hideHosts: 'Hide hosts',
    andMore: 'and {n} more',
    count: 'Number of times this happened',
    history: 'Recent notices',
    clearHistory: 'Clear',
    historyEmpty: 'Nothing has happened yet.',
  },
  whatsNew: {
    title: 'Veyra Terminal was updated',
    version: 'You are now running version {version}.',
    changesOnline: 'The list of changes in this version is on our web site.',
    later: 'Later',
    open: "What's new",
  },
  // Titles of the satellite windows while their views are being built.
};

/** The shape every language's catalogue has: English's key tree, any texts. */
export type Messages = Texts<typeof en>;

type Texts<T> = { [K in keyof T]: T[K] extends string ? string : Texts<T[K]> };
