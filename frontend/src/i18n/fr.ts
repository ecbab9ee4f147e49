// French texts.

import type { Messages } from './en';

export const fr: Messages = {
  app: {
    name: 'Veyra Terminal',
    description: 'Gestionnaire de terminaux SSH multiplateforme',
    version: 'Version',
    versionTag: 'v{version}',
    ended: "Veyra Terminal s'est arrêté. Vous pouvez fermer cet onglet.",
    notAvailable: 'Cette vue n’est pas disponible dans cette version.',
  },
  quit: {
    title: 'Quitter Veyra Terminal ?',
    activeConnections: 'Vous avez {count} connexion(s) active(s), qui seront fermées.',
    confirm: 'Voulez-vous vraiment quitter ?',
    unsavedFiles: 'Les modifications non enregistrées de {count} fichier(s) ouvert(s) seront perdues.',
    cancel: 'Annuler',
    quit: 'Quitter',
  },
  titlebar: {
    notices: 'Notifications récentes',
    grayscaleOn: 'Afficher les espaces de travail en niveaux de gris',
    grayscaleOff: 'Afficher les espaces de travail en couleur',
    appearanceAuto: 'Apparence : automatique (suit le système)',
    appearanceLight: 'Apparence : claire',
    appearanceDark: 'Apparence : sombre',
    dashboard: 'Tableau de bord',
    help: 'Guide de démarrage rapide',
    settings: 'Paramètres',
    quit: 'Quitter',
  },
  sidebar: {
    title: 'Connexions',
    expand: 'Déplier la barre latérale',
    collapse: 'Replier la barre latérale',
    hideInactive: 'Masquer les inactives',
    showAll: 'Tout afficher',
    sort: 'Trier la liste',
    sortManual: 'Mon ordre',
    sortLastUsed: 'Dernière utilisation',
    sortName: 'Nom',
    sortCreated: 'Ajouté',
    noActive: 'Aucune connexion active',
    other: 'Autres',
    channels: 'Canaux SSH ouverts vers cet hôte',
    notQuantumSafe: 'Non résistant au quantique',
    hasNotes: 'Contient des notes',
    autoConnect: 'Se connecte automatiquement au démarrage de l’application',
    showOverview: 'Afficher l’aperçu',
    disconnect: 'Déconnecter',
    disconnectConfirm: 'Se déconnecter de {name} ?',
    newConnection: 'Nouvelle connexion',
  },
  clipboard: {
    copied: 'Copié — {n} caractères',
    copyFailed: 'Échec de la copie — impossible d’écrire dans le presse-papiers',
    pasteEmpty: 'Rien à coller dans le presse-papiers',
    pasteFailed: 'Échec du collage — impossible de lire le presse-papiers',
  },
  terminal: {
    ready: 'Veyra Terminal prêt',
    menuCopy: 'Copier',
    menuPaste: 'Coller',
    pasteWarnTitle: 'Coller {lines} lignes ?',
    pasteWarnMessage: 'L’application en cours d’exécution ici n’a pas activé le collage délimité (bracketed paste) : elle ne peut donc pas distinguer un collage d’une saisie — chaque ligne sera envoyée comme une commande distincte. Les applications qui l’activent (une invite de shell, la plupart des éditeurs) ne déclenchent jamais cet avertissement.',
    pasteWarnConfirm: 'Coller quand même',
    searchPlaceholder: 'Rechercher…',
    searchPrev: 'Précédent (Maj+Entrée)',
    searchNext: 'Suivant (Entrée)',
    searchClose: 'Fermer (Échap)',
  },
  errors: {
    UNKNOWN: "Une erreur inconnue s'est produite",
    SYS_000: 'Erreur système interne',
    SYS_001: "Impossible d'initialiser l'application",
    SSH_000: 'Échec de la connexion SSH',
    SSH_001: 'Hôte inconnu. Voulez-vous faire confiance à cette clé ?',
    SSH_002: "La vérification de la clé d'hôte a échoué. La clé d'hôte a peut-être changé.",
    SSH_003: 'Délai de connexion dépassé',
    SSH_004: 'Réseau inaccessible',
    SSH_005: 'Erreur de protocole SSH',
    SSH_006: "Hôte introuvable — le nom n'a pas pu être résolu",
    SSH_007:
      "Trop d'onglets sur cet hôte — le serveur a refusé une session supplémentaire (sshd MaxSessions). " +
      'Fermez un onglet ou augmentez MaxSessions dans le sshd_config distant.',
    SSH_008: "La session protégée n'existe plus sur l'hôte distant",
    SSH_009: "L'intégration au shell n'a pas pu être installée sur cet hôte",
    SSH_010: "La clé d'hôte a changé depuis que ce serveur a été approuvé pour la première fois",
    SSH_011:
      "Rien n'a répondu à cette adresse sur le réseau local. macOS demande l'autorisation la première fois — " +
      'autorisez Veyra Terminal dans Réglages Système › Confidentialité et sécurité › Réseau local. ' +
      "Sinon, vérifiez que l'appareil est allumé et joignable.",
    SSH_012:
      "Un tunnel n'a pas pu être rétabli après la reconnexion — le port local est utilisé par un autre programme. " +
      'Fermez-le et rouvrez le tunnel.',
    SSH_013:
      "Le serveur n'autorise pas la redirection de ports, un tunnel ne peut donc rien transporter. " +
      "Son sshd est configuré avec 'AllowTcpForwarding no' — fréquent sur les serveurs basés sur Alpine, " +
      "où c'est la valeur par défaut. Une personne ayant accès au serveur doit l'autoriser.",
    AUTH_001: "Échec de l'authentification. Vérifiez le nom d'utilisateur et le mot de passe.",
    AUTH_002: "Échec de l'authentification par clé. Vérifiez les permissions du fichier de clé.",
    AUTH_003: 'Une phrase secrète est requise pour la clé SSH',
    AUTH_004: 'Format de clé SSH non valide',
    AUTH_005: 'Aucun agent SSH utilisable sur cette machine',
    AUTH_006: "Aucun mot de passe n'a été fourni pour une connexion qui s'authentifie par mot de passe.",
    PTY_000: "Échec de l'initialisation du terminal",
    PTY_001: 'Impossible de redimensionner le terminal',
    PTY_002: "La session du terminal s'est terminée de manière inattendue",
    DB_000: 'Erreur de base de données',
    DB_001: "Impossible d'enregistrer la connexion",
    DB_002: 'Impossible de charger les connexions',
    DB_003:
      "Votre fichier de paramètres n'a pas pu être lu. Veyra Terminal a démarré avec des paramètres vides — " +
      "rien n'a été supprimé. L'ancien fichier se trouve à côté, sous le nom .broken-<horodatage>, " +
      'et un éditeur de texte permet généralement de le réparer.',
    DB_004: "Ce fichier n'est pas une liste d'hôtes que Veyra Terminal peut lire",
    KEY_000: 'Impossible de charger la clé SSH',
    KEY_001: 'Format de clé SSH non valide',
    KEY_002: 'Phrase secrète non valide',
    KEY_003: "La clé n'a pas pu être installée sur cet hôte.",
    SFTP_000: 'Erreur SFTP',
    SFTP_001: 'Fichier ou répertoire introuvable',
    SFTP_002: 'Permission refusée',
    SFTP_003: 'Fichier trop volumineux (512 Ko max.)',
    SFTP_004: 'Aucune session SFTP active',
    SFTP_005: "Échec de l'envoi ou du téléchargement",
    SFTP_006: "Cet hôte n'a pas de SFTP — le serveur ne propose aucun transfert de fichiers",
    SFTP_007:
      "C'est un dossier, pas un fichier — faites glisser le dossier sur un terminal ou dans l'arborescence " +
      "des fichiers pour l'envoyer",
    URL_001: 'Seuls les liens http et https peuvent être ouverts',
    URL_002: 'La page est inaccessible',
    URL_003: 'Le serveur a répondu par une erreur',
    URL_004: "La page n'a pas pu être lue jusqu'au bout",
    URL_005: 'La page est trop volumineuse pour être affichée',
    URL_006:
      "Aucun programme de ce système n'a pu ouvrir le lien. " +
      "Sous WSL, installez wslu (apt install wslu) ou copiez l'adresse dans un navigateur.",
    viewRaw: "Afficher l'erreur brute",
    hideRaw: "Masquer l'erreur brute",
    clickToDismiss: 'Cliquer pour fermer',
  },
  confirm: {
    title: 'Veuillez confirmer',
    cancel: 'Annuler',
    confirm: 'Confirmer',
  },
  settings: {
    windowTitle: 'Paramètres généraux',
    security: 'Sécurité',
    themes: 'Thèmes',
    language: 'Langue',
    terminal: 'Terminal',
    sftp: 'SFTP',
    about: 'À propos',
  },
  unlock: {
    prompt: 'Saisissez le mot de passe principal pour continuer',
    passwordLabel: 'Mot de passe principal',
    submit: 'Déverrouiller',
    checking: 'Vérification…',
    incorrect: 'Mot de passe incorrect.',
    failed: "Une erreur s'est produite.",
  },
  workspace: {
    firstRunHint:
      'Veyra Terminal se connecte à vos serveurs via SSH. ' +
      'Pour commencer, ajoutez un serveur sur lequel vous pouvez vous connecter.',
    addConnection: 'Ajouter une connexion',
    selectHost: 'Sélectionnez un hôte dans la barre latérale ou créez une nouvelle connexion.',
    connectForFiles: "Connectez-vous d'abord à un hôte pour parcourir ses fichiers.",
  },
  splash: {
    clickToContinue: 'Cliquez pour continuer',
  },
  dashboard: {
    title: 'Tableau de bord',
  },
  overview: {
    sftpUnavailable: "SFTP n'est pas disponible sur cet hôte",
  },
  appkey: {
    settingsTitle: 'Clé SSH',
    setupTitle: 'Configurez votre clé SSH Veyra Terminal',
    setupIntro:
      "Veyra Terminal peut se connecter à vos serveurs avec sa propre clé SSH au lieu d'un mot de passe. " +
      'Importez une clé existante ou générez-en une nouvelle.',
    importKey: 'Importer une clé existante',
    generateKey: 'Générer une nouvelle clé',
    keyType: 'Type de clé',
    fingerprint: 'Empreinte',
    backupWarning:
      'Conservez une copie de la clé privée en lieu sûr. Si elle est perdue, Veyra Terminal ne pourra plus ' +
      'se connecter aux serveurs qui lui font confiance.',
    savePrivateKey: 'Enregistrer la clé privée…',
    copyPublicKey: 'Copier la clé publique',
    copied: 'copiée',
  },
  connlog: {
    tab: 'Rapport',
  },
  hostshare: {
    tab: 'Liste des hôtes',
  },
  common: {
    cancel: 'Annuler',
    confirm: 'Confirmer',
    ok: 'OK',
    close: 'Fermer',
    save: 'Enregistrer',
    delete: 'Supprimer',
    show: 'Afficher',
    hide: 'Masquer',
    loading: 'Chargement…',
    later: 'Plus tard',
    done: 'Terminé',
  },
  toast: {
    region: 'Notifications',
    showMore: 'Afficher {n} de plus',
    showFewer: 'Afficher moins',
    dismissAll: 'Tout fermer',
    viewRaw: "Afficher l'erreur brute",
    hideRaw: "Masquer l'erreur brute",
    whichHosts: 'Quels hôtes ?',
    hideHosts: 'Masquer les hôtes',
    andMore: 'et {n} de plus',
    count: "Nombre de fois où c'est arrivé",
    history: 'Notifications récentes',
    clearHistory: 'Effacer',
    historyEmpty: "Rien ne s'est encore produit.",
  },
  whatsNew: {
    title: 'Veyra Terminal a été mis à jour',
    version: 'Vous utilisez maintenant la version {version}.',
    changesOnline: 'La liste des changements de cette version se trouve sur notre site web.',
    later: 'Plus tard',
    open: 'Nouveautés',
  },
};
