// The items of the tree's context menu, by what was right-clicked.

export type MenuAction =
  | 'open'
  | 'download'
  | 'upload'
  /** Browser mode only: the page's own folder picker (the desktop dialog picks files and folders). */
  | 'uploadFolder'
  | 'newFile'
  | 'newFolder'
  | 'rename'
  | 'refresh'
  | 'toggleHidden'
  | 'copyPath'
  | 'delete'
  | 'removeRoot';

export type MenuSubject = 'file' | 'dir' | 'root';

/** Item groups, in order; the menu draws a line between groups. In a browser, uploads offer files and folders apart. */
export function menuGroups(subject: MenuSubject, browser = false): MenuAction[][] {
  const uploads: MenuAction[] = browser ? ['upload', 'uploadFolder'] : ['upload'];
  switch (subject) {
    case 'file':
      return [['open', 'download'], ['rename', 'refresh', 'toggleHidden', 'copyPath', 'delete']];
    case 'dir':
      return [[...uploads, 'newFile', 'newFolder'], ['rename', 'refresh', 'toggleHidden', 'copyPath', 'delete']];
    case 'root':
      return [[...uploads, 'refresh', 'toggleHidden', 'copyPath', 'removeRoot']];
  }
}

/** Where a menu opens: at the pointer, kept inside the window by the room it needs. */
export function menuPosition(x: number, y: number, room: { width: number; height: number }, bounds: { width: number; height: number }): { x: number; y: number } {
  return { x: Math.max(0, Math.min(x, bounds.width - room.width)), y: Math.max(0, Math.min(y, bounds.height - room.height)) };
}
