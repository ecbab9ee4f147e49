// Portuguese texts (European Portuguese).

import type { Messages } from './en';

export const pt: Messages = {
  app: {
    name: 'Veyra Terminal',
    description: 'Gestor de terminais SSH multiplataforma',
    version: 'Versão',
    versionTag: 'v{version}',
    ended: 'O Veyra Terminal foi encerrado. Já pode fechar este separador.',
    notAvailable: 'Esta vista não está disponível nesta versão.',
  },
  quit: {
    title: 'Sair do Veyra Terminal?',
    activeConnections: 'Tem {count} ligação(ões) ativa(s). Serão fechadas.',
    confirm: 'Tem a certeza de que pretende sair?',
    unsavedFiles: 'Há alterações por guardar em {count} ficheiro(s) aberto(s). Essas alterações serão perdidas.',
    cancel: 'Cancelar',
    quit: 'Sair',
  },
  titlebar: {
    notices: 'Avisos recentes',
    grayscaleOn: 'Mostrar as áreas de trabalho em tons de cinzento',
    grayscaleOff: 'Mostrar as áreas de trabalho a cores',
    appearanceAuto: 'Aspeto: automático (segue o sistema)',
    appearanceLight: 'Aspeto: claro',
    appearanceDark: 'Aspeto: escuro',
    dashboard: 'Painel',
    help: 'Guia de introdução',
    settings: 'Definições',
    quit: 'Sair',
  },
  sidebar: {
    title: 'Ligações',
    expand: 'Expandir a barra lateral',
    collapse: 'Recolher a barra lateral',
    hideInactive: 'Ocultar inativas',
    showAll: 'Mostrar todas',
    sort: 'Ordenar a lista',
    sortManual: 'A minha ordem',
    sortLastUsed: 'Última utilização',
    sortName: 'Nome',
    sortCreated: 'Adicionado',
    noActive: 'Sem ligações ativas',
    other: 'Outros',
    channels: 'Canais SSH abertos para este anfitrião',
    notQuantumSafe: 'Não resistente à computação quântica',
    hasNotes: 'Tem notas',
    autoConnect: 'Liga-se automaticamente ao iniciar a aplicação',
    showOverview: 'Mostrar visão geral',
    disconnect: 'Desligar',
    disconnectConfirm: 'Desligar de {name}?',
    newConnection: 'Nova ligação',
  },
  clipboard: {
    copied: 'Copiado — {n} caracteres',
    copyFailed: 'Falha ao copiar — não foi possível escrever na área de transferência',
    pasteEmpty: 'Nada na área de transferência para colar',
    pasteFailed: 'Falha ao colar — não foi possível ler a área de transferência',
  },
  terminal: {
    ready: 'Veyra Terminal pronto',
    menuCopy: 'Copiar',
    menuPaste: 'Colar',
    pasteWarnTitle: 'Colar {lines} linhas?',
    pasteWarnMessage: 'A aplicação em execução aqui não ativou o bracketed paste, por isso não consegue distinguir uma colagem da digitação — cada linha será enviada como um comando próprio. As aplicações que o ativam (um prompt de shell, a maioria dos editores) nunca mostram este aviso.',
    pasteWarnConfirm: 'Colar mesmo assim',
    searchPlaceholder: 'Pesquisar…',
    searchPrev: 'Anterior (Shift+Enter)',
    searchNext: 'Seguinte (Enter)',
    searchClose: 'Fechar (Esc)',
  },
  errors: {
    UNKNOWN: 'Ocorreu um erro desconhecido',
    SYS_000: 'Erro interno do sistema',
    SYS_001: 'Não foi possível inicializar a aplicação',
    SSH_000: 'Falha na ligação SSH',
    SSH_001: 'Host desconhecido. Pretende confiar nesta chave?',
    SSH_002: 'Falha na verificação da chave do host. A chave do host pode ter sido alterada.',
    SSH_003: 'Tempo limite da ligação esgotado',
    SSH_004: 'Rede inacessível',
    SSH_005: 'Erro de protocolo SSH',
    SSH_006: 'Host não encontrado — não foi possível resolver o nome',
    SSH_007:
      'Demasiados separadores neste host — o servidor recusou outra sessão (sshd MaxSessions). ' +
      'Feche um separador ou aumente MaxSessions no sshd_config remoto.',
    SSH_008: 'A sessão protegida já não existe no host remoto',
    SSH_009: 'Não foi possível instalar a integração com a shell neste host',
    SSH_010: 'A chave do host mudou desde que este servidor foi considerado fidedigno pela primeira vez',
    SSH_011:
      'Nada respondeu neste endereço da rede local. O macOS pede autorização na primeira vez — ' +
      'permita o Veyra Terminal em Definições do Sistema › Privacidade e segurança › Rede local. ' +
      'Caso contrário, verifique se o dispositivo está ligado e acessível.',
    SSH_012:
      'Não foi possível restaurar um túnel depois de voltar a ligar — a porta local está a ser usada por ' +
      'outro programa. Feche-o e volte a abrir o túnel.',
    SSH_013:
      'O servidor não permite o reencaminhamento de portas, por isso um túnel não consegue transportar nada. ' +
      "O sshd está configurado com 'AllowTcpForwarding no' — algo comum em servidores baseados em Alpine, " +
      'onde é a predefinição. Alguém com acesso ao servidor tem de o permitir.',
    AUTH_001: 'Falha na autenticação. Verifique o nome de utilizador e a palavra-passe.',
    AUTH_002: 'Falha na autenticação por chave. Verifique as permissões do ficheiro da chave.',
    AUTH_003: 'A chave SSH requer uma frase de acesso',
    AUTH_004: 'Formato de chave SSH inválido',
    AUTH_005: 'Não há nenhum agente SSH utilizável neste computador',
    AUTH_006: 'Não foi indicada nenhuma palavra-passe para uma ligação que se autentica com palavra-passe.',
    PTY_000: 'Falha na inicialização do terminal',
    PTY_001: 'Não foi possível redimensionar o terminal',
    PTY_002: 'A sessão do terminal terminou inesperadamente',
    DB_000: 'Erro da base de dados',
    DB_001: 'Não foi possível guardar a ligação',
    DB_002: 'Não foi possível carregar as ligações',
    DB_003:
      'Não foi possível ler o seu ficheiro de definições. O Veyra Terminal foi iniciado com definições vazias — ' +
      'nada foi eliminado. O ficheiro antigo está ao lado, com o nome .broken-<data-hora>, ' +
      'e normalmente pode ser reparado com um editor de texto.',
    DB_004: 'Este ficheiro não é uma lista de hosts que o Veyra Terminal consiga ler',
    KEY_000: 'Não foi possível carregar a chave SSH',
    KEY_001: 'Formato de chave SSH inválido',
    KEY_002: 'Frase de acesso inválida',
    KEY_003: 'Não foi possível instalar a chave neste host.',
    SFTP_000: 'Erro de SFTP',
    SFTP_001: 'Ficheiro ou diretório não encontrado',
    SFTP_002: 'Permissão negada',
    SFTP_003: 'Ficheiro demasiado grande (máx. 512 KB)',
    SFTP_004: 'Nenhuma sessão SFTP ativa',
    SFTP_005: 'Falha no envio ou na transferência',
    SFTP_006: 'Este host não tem SFTP — o servidor não oferece transferência de ficheiros',
    SFTP_007:
      'Isso é uma pasta, não um ficheiro — arraste a pasta para um terminal ou para a árvore de ficheiros ' +
      'para a enviar',
    URL_001: 'Só é possível abrir ligações http e https',
    URL_002: 'Não foi possível aceder à página',
    URL_003: 'O servidor respondeu com um erro',
    URL_004: 'Não foi possível ler a página até ao fim',
    URL_005: 'A página é demasiado grande para ser apresentada',
    URL_006:
      'Nenhum programa deste sistema conseguiu abrir a ligação. ' +
      'No WSL, instale o wslu (apt install wslu) ou copie o endereço para um navegador.',
    viewRaw: 'Ver o erro original',
    hideRaw: 'Ocultar o erro original',
    clickToDismiss: 'Clique para fechar',
  },
  confirm: {
    title: 'Confirme, por favor',
    cancel: 'Cancelar',
    confirm: 'Confirmar',
  },
  settings: {
    windowTitle: 'Definições globais',
    security: 'Segurança',
    themes: 'Temas',
    language: 'Idioma',
    terminal: 'Terminal',
    sftp: 'SFTP',
    about: 'Acerca de',
  },
  unlock: {
    prompt: 'Introduza a palavra-passe mestra para continuar',
    passwordLabel: 'Palavra-passe mestra',
    submit: 'Desbloquear',
    checking: 'A verificar…',
    incorrect: 'Palavra-passe incorreta.',
    failed: 'Ocorreu um erro.',
  },
  workspace: {
    firstRunHint:
      'O Veyra Terminal liga-se aos seus servidores por SSH. ' +
      'Para começar, adicione um servidor em que possa iniciar sessão.',
    addConnection: 'Adicionar uma ligação',
    selectHost: 'Selecione um host na barra lateral ou crie uma nova ligação.',
    connectForFiles: 'Ligue-se primeiro a um host para navegar nos ficheiros.',
  },
  splash: {
    clickToContinue: 'Clique para continuar',
  },
  dashboard: {
    title: 'Painel',
  },
  overview: {
    sftpUnavailable: 'O SFTP não está disponível neste host',
  },
  appkey: {
    settingsTitle: 'Chave SSH',
    setupTitle: 'Configure a sua chave SSH do Veyra Terminal',
    setupIntro:
      'O Veyra Terminal pode iniciar sessão nos seus servidores com uma chave SSH própria em vez de uma ' +
      'palavra-passe. Importe uma chave que já tenha ou gere uma nova.',
    importKey: 'Importar chave existente',
    generateKey: 'Gerar nova chave',
    keyType: 'Tipo de chave',
    fingerprint: 'Impressão digital',
    backupWarning:
      'Guarde uma cópia da chave privada num local seguro. Se a perder, o Veyra Terminal deixa de conseguir ' +
      'iniciar sessão nos servidores que confiam nela.',
    savePrivateKey: 'Guardar chave privada…',
    copyPublicKey: 'Copiar chave pública',
    copied: 'copiada',
  },
  connlog: {
    tab: 'Relatório',
  },
  hostshare: {
    tab: 'Lista de hosts',
  },
  common: {
    cancel: 'Cancelar',
    confirm: 'Confirmar',
    ok: 'OK',
    close: 'Fechar',
    save: 'Guardar',
    delete: 'Eliminar',
    show: 'Mostrar',
    hide: 'Ocultar',
    loading: 'A carregar…',
    later: 'Mais tarde',
    done: 'Concluído',
  },
  toast: {
    region: 'Avisos',
    showMore: 'Mostrar mais {n}',
    showFewer: 'Mostrar menos',
    dismissAll: 'Fechar todos',
    viewRaw: 'Ver o erro original',
    hideRaw: 'Ocultar o erro original',
    whichHosts: 'Que hosts?',
    hideHosts: 'Ocultar hosts',
    andMore: 'e mais {n}',
    count: 'Número de vezes que isto aconteceu',
    history: 'Avisos recentes',
    clearHistory: 'Limpar',
    historyEmpty: 'Ainda não aconteceu nada.',
  },
  whatsNew: {
    title: 'O Veyra Terminal foi atualizado',
    version: 'Está agora a utilizar a versão {version}.',
    changesOnline: 'A lista de alterações desta versão está no nosso site.',
    later: 'Mais tarde',
    open: 'Novidades',
  },
};
