// Files recognised by their whole name (case-sensitive) rather than by an
// extension: build files, dotfiles, licences and lock files.

export interface KnownFileName {
  language: string;
  editable: boolean;
}

function names(language: string, list: readonly string[], editable = true): Array<[string, KnownFileName]> {
  return list.map((name) => [name, { language, editable }]);
}

/** Exact file name → editor language and whether it may be edited. */
export const KNOWN_FILE_NAMES: Readonly<Record<string, KnownFileName>> = Object.fromEntries([
  ...names('makefile', ['Makefile', 'GNUmakefile', 'makefile', 'Justfile', 'justfile']),
  ...names('cmake', ['CMakeLists.txt']),
  ...names('ruby', ['Rakefile', 'Vagrantfile', 'Brewfile', 'Gemfile', 'Podfile']),
  ...names('javascript', ['Jakefile']),
  ...names('groovy', ['Jenkinsfile']),
  ...names('nginx', ['nginx.conf']),
  ...names('dockerfile', ['Dockerfile', 'dockerfile', 'Containerfile']),
  ...names('toml', ['Pipfile']),
  ...names('go', ['go.mod']),
  ...names('markdown', ['README', 'CHANGELOG', 'CHANGES']),
  ...names('text', [
    'Procfile',
    'Caddyfile',
    'authorized_keys',
    'known_hosts',
    'LICENSE',
    'LICENCE',
    'COPYING',
    'AUTHORS',
    'CONTRIBUTORS',
    'NOTICE',
    'INSTALL',
    'TODO',
    '.vimrc',
    '.Xresources',
    '.gitignore',
    '.gitattributes',
    '.htaccess',
    '.nvmrc',
    '.node-version',
  ]),
  ...names('shell', [
    '.bashrc',
    '.bash_profile',
    '.bash_logout',
    '.profile',
    '.zshrc',
    '.zshenv',
    '.zprofile',
    '.zlogin',
    '.tmux.conf',
    '.screenrc',
    '.inputrc',
  ]),
  ...names('fish', ['.fishrc']),
  ...names('dotenv', ['.env', '.env.local', '.env.development', '.env.production', '.env.staging', '.env.test']),
  ...names('ini', ['.editorconfig', '.gitmodules', '.gitconfig', '.npmrc']),
  ...names('yaml', ['.yarnrc', '.clang-format', '.clang-tidy']),
  ...names('json', ['.prettierrc', '.eslintrc', '.babelrc', '.stylelintrc']),
  // Lock files are written by their tools, not by hand.
  ...names('text', ['go.sum', 'yarn.lock', 'Gemfile.lock'], false),
  ...names('toml', ['Cargo.lock', 'poetry.lock'], false),
  ...names('json', ['package-lock.json'], false),
  ...names('yaml', ['pnpm-lock.yaml'], false),
]);

export function knownFileName(name: string): KnownFileName | undefined {
  return Object.hasOwn(KNOWN_FILE_NAMES, name) ? KNOWN_FILE_NAMES[name] : undefined;
}
