// Spanish texts.

import type { Messages } from './en';

export const es: Messages = {
  app: {
    name: 'Veyra Terminal',
    description: 'Gestor de terminales SSH multiplataforma',
    version: 'Versión',
    versionTag: 'v{version}',
    ended: 'Veyra Terminal se ha cerrado. Ya puede cerrar esta pestaña.',
    notAvailable: 'Esta vista no está disponible en esta versión.',
  },
  quit: {
    title: '¿Salir de Veyra Terminal?',
    activeConnections: 'Tiene {count} conexión(es) activa(s). Se cerrarán.',
    confirm: '¿Seguro que quiere salir?',
    unsavedFiles: 'Hay cambios sin guardar en {count} archivo(s) abierto(s). Se perderán.',
    cancel: 'Cancelar',
    quit: 'Salir',
  },
  titlebar: {
    notices: 'Avisos recientes',
    grayscaleOn: 'Mostrar los espacios de trabajo en escala de grises',
    grayscaleOff: 'Mostrar los espacios de trabajo en color',
    appearanceAuto: 'Apariencia: automática (según el sistema)',
    appearanceLight: 'Apariencia: clara',
    appearanceDark: 'Apariencia: oscura',
    dashboard: 'Panel',
    help: 'Guía de inicio rápido',
    settings: 'Configuración',
    quit: 'Salir',
  },
  sidebar: {
    title: 'Conexiones',
    expand: 'Desplegar la barra lateral',
    collapse: 'Plegar la barra lateral',
    hideInactive: 'Ocultar inactivas',
    showAll: 'Mostrar todas',
    sort: 'Ordenar la lista',
    sortManual: 'Mi orden',
    sortLastUsed: 'Último uso',
    sortName: 'Nombre',
    sortCreated: 'Añadido',
    noActive: 'No hay conexiones activas',
    other: 'Otros',
    channels: 'Canales SSH abiertos con este host',
    notQuantumSafe: 'No resistente a la computación cuántica',
    hasNotes: 'Tiene notas',
    autoConnect: 'Se conecta automáticamente al iniciar la aplicación',
    showOverview: 'Mostrar resumen',
    disconnect: 'Desconectar',
    disconnectConfirm: '¿Desconectar de {name}?',
    newConnection: 'Nueva conexión',
  },
  clipboard: {
    copied: 'Copiado — {n} caracteres',
    copyFailed: 'Error al copiar — no se pudo escribir en el portapapeles',
    pasteEmpty: 'No hay nada en el portapapeles para pegar',
    pasteFailed: 'Error al pegar — no se pudo leer el portapapeles',
  },
  terminal: {
    ready: 'Veyra Terminal listo',
    menuCopy: 'Copiar',
    menuPaste: 'Pegar',
    pasteWarnTitle: '¿Pegar {lines} líneas?',
    pasteWarnMessage: 'La aplicación que se ejecuta aquí no ha activado el pegado entre corchetes (bracketed paste), así que no distingue un pegado de lo que se teclea: cada línea se enviará como un comando propio. Las aplicaciones que sí lo activan (un prompt de shell, la mayoría de los editores) nunca muestran este aviso.',
    pasteWarnConfirm: 'Pegar de todos modos',
    searchPlaceholder: 'Buscar…',
    searchPrev: 'Anterior (Mayús+Intro)',
    searchNext: 'Siguiente (Intro)',
    searchClose: 'Cerrar (Esc)',
  },
  errors: {
    UNKNOWN: 'Se produjo un error desconocido',
    SYS_000: 'Error interno del sistema',
    SYS_001: 'No se pudo inicializar la aplicación',
    SSH_000: 'Falló la conexión SSH',
    SSH_001: 'Host desconocido. ¿Quiere confiar en esta clave?',
    SSH_002: 'Falló la verificación de la clave del host. Es posible que la clave del host haya cambiado.',
    SSH_003: 'Se agotó el tiempo de espera de la conexión',
    SSH_004: 'Red inaccesible',
    SSH_005: 'Error del protocolo SSH',
    SSH_006: 'Host no encontrado: no se pudo resolver el nombre',
    SSH_007:
      'Demasiadas pestañas en este host: el servidor rechazó otra sesión (sshd MaxSessions). ' +
      'Cierre una pestaña o aumente MaxSessions en el sshd_config remoto.',
    SSH_008: 'La sesión protegida ya no existe en el host remoto',
    SSH_009: 'No se pudo instalar la integración con el shell en este host',
    SSH_010: 'La clave del host ha cambiado desde que se confió en este servidor por primera vez',
    SSH_011:
      'Nada respondió en esta dirección de la red local. macOS pide permiso la primera vez: ' +
      'permita Veyra Terminal en Ajustes del Sistema › Privacidad y seguridad › Red local. ' +
      'Si no, compruebe que el dispositivo esté encendido y sea accesible.',
    SSH_012:
      'No se pudo restaurar un túnel tras la reconexión: otro programa está usando el puerto local. ' +
      'Ciérrelo y vuelva a abrir el túnel.',
    SSH_013:
      'El servidor no permite el reenvío de puertos, así que un túnel no puede transportar nada. ' +
      "Su sshd está configurado con 'AllowTcpForwarding no', algo habitual en servidores basados en Alpine, " +
      'donde es el valor predeterminado. Alguien con acceso al servidor tiene que permitirlo.',
    AUTH_001: 'Error de autenticación. Compruebe el nombre de usuario y la contraseña.',
    AUTH_002: 'Falló la autenticación con clave. Compruebe los permisos del archivo de clave.',
    AUTH_003: 'La clave SSH requiere una frase de contraseña',
    AUTH_004: 'Formato de clave SSH no válido',
    AUTH_005: 'No hay ningún agente SSH utilizable en este equipo',
    AUTH_006: 'No se indicó ninguna contraseña para una conexión que se autentica con contraseña.',
    PTY_000: 'No se pudo inicializar el terminal',
    PTY_001: 'No se pudo cambiar el tamaño del terminal',
    PTY_002: 'La sesión del terminal terminó de forma inesperada',
    DB_000: 'Error de la base de datos',
    DB_001: 'No se pudo guardar la conexión',
    DB_002: 'No se pudieron cargar las conexiones',
    DB_003:
      'No se pudo leer su archivo de configuración. Veyra Terminal se inició con una configuración vacía; ' +
      'no se eliminó nada. El archivo anterior está al lado, con el nombre .broken-<marca de tiempo>, ' +
      'y normalmente se puede reparar con un editor de texto.',
    DB_004: 'Este archivo no es una lista de hosts que Veyra Terminal pueda leer',
    KEY_000: 'No se pudo cargar la clave SSH',
    KEY_001: 'Formato de clave SSH no válido',
    KEY_002: 'Frase de contraseña no válida',
    KEY_003: 'No se pudo instalar la clave en este host.',
    SFTP_000: 'Error de SFTP',
    SFTP_001: 'No se encontró el archivo o el directorio',
    SFTP_002: 'Permiso denegado',
    SFTP_003: 'Archivo demasiado grande (máx. 512 KB)',
    SFTP_004: 'No hay ninguna sesión SFTP activa',
    SFTP_005: 'Falló la subida o la descarga',
    SFTP_006: 'Este host no tiene SFTP: el servidor no ofrece transferencia de archivos',
    SFTP_007:
      'Eso es una carpeta, no un archivo: arrastre la carpeta a un terminal o al árbol de archivos para subirla',
    URL_001: 'Solo se pueden abrir enlaces http y https',
    URL_002: 'No se pudo acceder a la página',
    URL_003: 'El servidor respondió con un error',
    URL_004: 'No se pudo leer la página hasta el final',
    URL_005: 'La página es demasiado grande para mostrarla',
    URL_006:
      'Ningún programa de este sistema pudo abrir el enlace. ' +
      'En WSL, instale wslu (apt install wslu) o copie la dirección en un navegador.',
    viewRaw: 'Ver el error original',
    hideRaw: 'Ocultar el error original',
    clickToDismiss: 'Haga clic para descartar',
  },
  confirm: {
    title: 'Confirme, por favor',
    cancel: 'Cancelar',
    confirm: 'Confirmar',
  },
  settings: {
    windowTitle: 'Configuración global',
    security: 'Seguridad',
    themes: 'Temas',
    language: 'Idioma',
    terminal: 'Terminal',
    sftp: 'SFTP',
    about: 'Acerca de',
  },
  unlock: {
    prompt: 'Introduzca la contraseña maestra para continuar',
    passwordLabel: 'Contraseña maestra',
    submit: 'Desbloquear',
    checking: 'Comprobando…',
    incorrect: 'Contraseña incorrecta.',
    failed: 'Se produjo un error.',
  },
  workspace: {
    firstRunHint:
      'Veyra Terminal se conecta a sus servidores por SSH. ' +
      'Para empezar, añada un servidor en el que pueda iniciar sesión.',
    addConnection: 'Añadir una conexión',
    selectHost: 'Seleccione un host en la barra lateral o cree una conexión nueva.',
    connectForFiles: 'Conéctese primero a un host para explorar sus archivos.',
  },
  splash: {
    clickToContinue: 'Haga clic para continuar',
  },
  dashboard: {
    title: 'Panel',
  },
  overview: {
    sftpUnavailable: 'SFTP no está disponible en este host',
  },
  appkey: {
    settingsTitle: 'Clave SSH',
    setupTitle: 'Configure su clave SSH de Veyra Terminal',
    setupIntro:
      'Veyra Terminal puede iniciar sesión en sus servidores con su propia clave SSH en lugar de una contraseña. ' +
      'Importe una clave que ya tenga o genere una nueva.',
    importKey: 'Importar una clave existente',
    generateKey: 'Generar una clave nueva',
    keyType: 'Tipo de clave',
    fingerprint: 'Huella digital',
    backupWarning:
      'Guarde una copia de la clave privada en un lugar seguro. Si se pierde, Veyra Terminal ya no podrá ' +
      'iniciar sesión en los servidores que confían en ella.',
    savePrivateKey: 'Guardar la clave privada…',
    copyPublicKey: 'Copiar la clave pública',
    copied: 'copiada',
  },
  connlog: {
    tab: 'Informe',
  },
  hostshare: {
    tab: 'Lista de hosts',
  },
  common: {
    cancel: 'Cancelar',
    confirm: 'Confirmar',
    ok: 'Aceptar',
    close: 'Cerrar',
    save: 'Guardar',
    delete: 'Eliminar',
    show: 'Mostrar',
    hide: 'Ocultar',
    loading: 'Cargando…',
    later: 'Más tarde',
    done: 'Listo',
  },
  toast: {
    region: 'Avisos',
    showMore: 'Mostrar {n} más',
    showFewer: 'Mostrar menos',
    dismissAll: 'Descartar todos',
    viewRaw: 'Ver el error original',
    hideRaw: 'Ocultar el error original',
    whichHosts: '¿Qué hosts?',
    hideHosts: 'Ocultar hosts',
    andMore: 'y {n} más',
    count: 'Número de veces que ha ocurrido',
    history: 'Avisos recientes',
    clearHistory: 'Borrar',
    historyEmpty: 'Todavía no ha pasado nada.',
  },
  whatsNew: {
    title: 'Veyra Terminal se ha actualizado',
    version: 'Ahora está usando la versión {version}.',
    changesOnline: 'La lista de cambios de esta versión está en nuestro sitio web.',
    later: 'Más tarde',
    open: 'Novedades',
  },
};
