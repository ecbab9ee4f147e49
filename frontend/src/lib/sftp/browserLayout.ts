// Sizes of the browser's tree panel.

export const TREE_MIN_WIDTH = 160;
export const TREE_MAX_WIDTH = 600;
export const TREE_DEFAULT_WIDTH = 240;
/** Width of the panel while collapsed to a rail. */
export const TREE_RAIL_WIDTH = 30;
/** Keyboard step of the splitter. */
export const TREE_WIDTH_STEP = 16;

/** The panel width for a pointer `offset` px from the browser's left edge, within the bounds. */
export function clampTreeWidth(offset: number): number {
  return Math.round(Math.min(TREE_MAX_WIDTH, Math.max(TREE_MIN_WIDTH, offset)));
}

/** Room the strip's menu keeps from the window's right and bottom edges. */
export const STRIP_MENU_ROOM = { width: 200, height: 150 } as const;
