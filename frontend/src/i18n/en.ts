// English texts, the reference catalogue: every other language has the same
// keys (a missing one falls back to English, then to the key itself).

export const en = {
  errors: {
    UNKNOWN: 'An unknown error occurred',
    SYS_000: 'Internal system error',
    SYS_001: 'Failed to initialize application',
    SSH_000: 'SSH connection failed',
    SSH_003: 'Connection timeout',
    SSH_004: 'Network unreachable',
    SSH_006: 'Host not found — the name could not be resolved',
    AUTH_001: 'Authentication failed. Check username and password.',
    AUTH_003: 'Passphrase required for SSH key',
    DB_001: 'Failed to save connection',
    DB_002: 'Failed to load connections',
    DB_003:
      'Your settings file could not be read. Veyra Terminal started with empty settings — nothing was deleted. ' +
      'The old file is beside it, named .broken-<timestamp>, and a text editor can usually repair it.',
    KEY_000: 'Failed to load SSH key',
    KEY_001: 'Invalid SSH key format',
    KEY_002: 'Invalid passphrase',
    viewRaw: 'View raw error',
    hideRaw: 'Hide raw error',
    clickToDismiss: 'Click to dismiss',
  },
  windows: {
    settings: 'Settings',
    monitor: 'Monitor',
    hostSettings: 'Host settings',
    hostArea: 'Host',
  },
  app: {
    version: 'Version',
  },
};
