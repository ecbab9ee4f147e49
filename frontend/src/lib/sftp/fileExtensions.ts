// What the file browser knows about a file from its extension: which viewer
// shows it, in which language, whether it may be edited, and how the tree
// draws its icon.

/** Viewer kinds an extension can name (log files are recognised by name, not here). */
export type ExtensionViewer = 'code' | 'markdown' | 'image' | 'pdf' | 'archive';

export interface ExtensionInfo {
  viewer: ExtensionViewer;
  /** The editor's language (code only). */
  language?: string;
  /** Editable by default. Code rows are read-only unless they say so; markdown rows editable unless they say not. */
  editable?: boolean;
  /** The image's source may be edited (SVG). */
  canEditSource?: boolean;
  /** Icon colour in the tree. */
  color: string;
  /** Short label for the icon. */
  label: string;
}

const code = (language: string, color: string, label: string, editable = true): ExtensionInfo => ({
  viewer: 'code',
  language,
  editable,
  color,
  label,
});
const image = (color: string, label: string, canEditSource = false): ExtensionInfo => ({
  viewer: 'image',
  canEditSource,
  color,
  label,
});

const ARCHIVE = '#e3a008';
const RASTER = '#a074c4';
const KEY = '#e3a008';

/** Keyed by the lower-cased extension with its dot; ".tar.gz" is a compound key. */
export const FILE_EXTENSIONS: Readonly<Record<string, ExtensionInfo>> = {
  // Go
  '.go': code('go', '#00acd7', 'GO'),
  // TypeScript and JavaScript
  '.ts': code('typescript', '#3178c6', 'TS'),
  '.tsx': code('tsx', '#3178c6', 'TSX'),
  '.js': code('javascript', '#f7df1e', 'JS'),
  '.mjs': code('javascript', '#f7df1e', 'MJS'),
  '.cjs': code('javascript', '#f7df1e', 'CJS'),
  '.jsx': code('jsx', '#61dafb', 'JSX'),
  // Web
  '.html': code('html', '#e44d26', 'HTML'),
  '.htm': code('html', '#e44d26', 'HTM'),
  '.css': code('css', '#563d7c', 'CSS'),
  '.scss': code('scss', '#c6538c', 'SCSS'),
  '.less': code('less', '#1d365d', 'LESS'),
  '.sass': code('sass', '#a53b70', 'SASS'),
  '.j2': code('jinja', '#b41717', 'J2'),
  '.jinja': code('jinja', '#b41717', 'JNJ'),
  '.vue': code('vue', '#41b883', 'VUE'),
  '.svelte': code('svelte', '#ff3e00', 'SV'),
  // Python
  '.py': code('python', '#3572a5', 'PY'),
  '.pyw': code('python', '#3572a5', 'PYW'),
  '.pyi': code('python', '#3572a5', 'PYI'),
  // Rust
  '.rs': code('rust', '#dea584', 'RS'),
  // C and C++
  '.c': code('c', '#555555', 'C'),
  '.h': code('c', '#555555', 'H'),
  '.cpp': code('cpp', '#f34b7d', 'C++'),
  '.cc': code('cpp', '#f34b7d', 'CC'),
  '.cxx': code('cpp', '#f34b7d', 'CXX'),
  '.hpp': code('cpp', '#f34b7d', 'HPP'),
  '.cs': code('csharp', '#178600', 'C#'),
  // JVM
  '.java': code('java', '#b07219', 'JAVA'),
  '.kt': code('kotlin', '#a97bff', 'KT'),
  '.kts': code('kotlin', '#a97bff', 'KTS'),
  '.scala': code('scala', '#c22d40', 'SC'),
  '.gradle': code('groovy', '#02303a', 'GRD'),
  '.groovy': code('groovy', '#4298b8', 'GRV'),
  '.swift': code('swift', '#f05138', 'SWFT'),
  // Shell
  '.sh': code('shell', '#89e051', 'SH'),
  '.bash': code('shell', '#89e051', 'BASH'),
  '.zsh': code('shell', '#89e051', 'ZSH'),
  '.fish': code('fish', '#89e051', 'FISH'),
  '.ps1': code('powershell', '#012456', 'PS1'),
  '.psm1': code('powershell', '#012456', 'PSM'),
  // Configuration
  '.json': code('json', '#f0db4f', 'JSON'),
  '.jsonc': code('json', '#f0db4f', 'JSNC'),
  '.yaml': code('yaml', '#cc1018', 'YAML'),
  '.yml': code('yaml', '#cc1018', 'YML'),
  '.toml': code('toml', '#9c4221', 'TOML'),
  '.xml': code('xml', '#0060ac', 'XML'),
  '.ini': code('ini', '#d1dbe0', 'INI'),
  '.cfg': code('ini', '#d1dbe0', 'CFG'),
  '.conf': code('text', '#d1dbe0', 'CONF'),
  '.env': code('dotenv', '#ecd53f', 'ENV'),
  '.sql': code('sql', '#e38c00', 'SQL'),
  '.nsi': code('nsis', '#8b949e', 'NSI'),
  '.nsh': code('nsis', '#8b949e', 'NSH'),
  '.spec': code('rpmspec', '#ee0000', 'SPEC'),
  '.proto': code('protobuf', '#4a90d9', 'PROT'),
  '.graphql': code('graphql', '#e10098', 'GQL'),
  '.gql': code('graphql', '#e10098', 'GQL'),
  // Documents
  '.rst': code('text', '#141414', 'RST'),
  '.txt': code('text', '#8b949e', 'TXT'),
  // Other languages
  '.rb': code('ruby', '#701516', 'RB'),
  '.erb': code('ruby', '#701516', 'ERB'),
  '.ex': code('elixir', '#6e4a7e', 'EX'),
  '.exs': code('elixir', '#6e4a7e', 'EXS'),
  '.erl': code('erlang', '#b83998', 'ERL'),
  '.hs': code('haskell', '#5e5086', 'HS'),
  '.ml': code('ocaml', '#ef7a08', 'ML'),
  '.mli': code('ocaml', '#ef7a08', 'MLI'),
  '.lua': code('lua', '#000080', 'LUA'),
  '.pl': code('perl', '#0298c3', 'PL'),
  '.pm': code('perl', '#0298c3', 'PM'),
  '.php': code('php', '#4f5d95', 'PHP'),
  '.r': code('r', '#198ce7', 'R'),
  '.jl': code('julia', '#a270ba', 'JL'),
  '.zig': code('zig', '#ec915c', 'ZIG'),
  '.wgsl': code('wgsl', '#1a5e9a', 'WGSL'),
  '.glsl': code('glsl', '#5686a5', 'GLSL'),
  '.vert': code('glsl', '#5686a5', 'VERT'),
  '.frag': code('glsl', '#5686a5', 'FRAG'),
  // Code shown read-only by default: keys, certificates, logs and patches
  '.pub': code('text', KEY, 'PUB', false),
  '.pem': code('text', KEY, 'PEM', false),
  '.crt': code('text', KEY, 'CRT', false),
  '.key': code('text', KEY, 'KEY', false),
  '.log': code('text', '#8b949e', 'LOG', false),
  '.diff': code('diff', '#88dddd', 'DIFF', false),
  '.patch': code('patch', '#88dddd', 'PTCH', false),
  // Markdown
  '.md': { viewer: 'markdown', editable: true, color: '#519aba', label: 'MD' },
  '.markdown': { viewer: 'markdown', editable: true, color: '#519aba', label: 'MD' },
  '.mdx': { viewer: 'markdown', editable: true, color: '#519aba', label: 'MDX' },
  // PDF and archives
  '.pdf': { viewer: 'pdf', color: '#e63946', label: 'PDF' },
  '.tar': { viewer: 'archive', color: ARCHIVE, label: 'TAR' },
  '.tgz': { viewer: 'archive', color: ARCHIVE, label: 'TGZ' },
  '.tar.gz': { viewer: 'archive', color: ARCHIVE, label: 'TGZ' },
  // Images
  '.svg': image('#f99b15', 'SVG', true),
  '.png': image(RASTER, 'PNG'),
  '.jpg': image(RASTER, 'JPG'),
  '.jpeg': image(RASTER, 'JPEG'),
  '.gif': image(RASTER, 'GIF'),
  '.webp': image(RASTER, 'WEBP'),
  '.avif': image(RASTER, 'AVIF'),
  '.ico': image(RASTER, 'ICO'),
  '.bmp': image(RASTER, 'BMP'),
};

/** Compound extensions that are looked up whole. */
const COMPOUND = ['.tar.gz', '.tar.bz2'];

/**
 * The lower-cased extension a name is looked up by: a compound one whole,
 * otherwise the text from the last "." ("" when there is none).
 */
export function extensionOf(name: string): string {
  const lower = name.toLowerCase();
  for (const ext of COMPOUND) if (lower.endsWith(ext) && lower.length > ext.length) return ext;
  const dot = lower.lastIndexOf('.');
  return dot === -1 ? '' : lower.slice(dot);
}

/** The table's row for a name, if any. */
export function extensionInfo(name: string): ExtensionInfo | undefined {
  const ext = extensionOf(name);
  return ext === '' || !Object.hasOwn(FILE_EXTENSIONS, ext) ? undefined : FILE_EXTENSIONS[ext];
}
