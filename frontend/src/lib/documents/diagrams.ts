// Diagrams of rendered Markdown: the diagram library is fetched only when a
// document holds a "mermaid" block, set up once (dark theme, strict
// security, no automatic start), and each block replaced by its drawing; a
// block that does not draw stays as code.

import { MERMAID_BLOCK_CLASS_NAME } from './mermaidBlock';

type Mermaid = typeof import('mermaid').default;
let lib: Promise<Mermaid> | null = null;
let counter = 0;

function loadMermaid(): Promise<Mermaid> {
  lib ??= import('mermaid').then(
    (m) => {
      m.default.initialize({ startOnLoad: false, theme: 'dark', securityLevel: 'strict' });
      return m.default;
    },
    (e: unknown) => {
      lib = null;
      throw e;
    },
  );
  return lib;
}

/** Draws the diagram blocks inside `root`; resolves when all were tried. */
export async function drawDiagrams(root: HTMLElement): Promise<void> {
  const blocks = [...root.querySelectorAll<HTMLElement>(`pre.${MERMAID_BLOCK_CLASS_NAME}`)];
  if (blocks.length === 0) return;
  let mermaid: Mermaid;
  try {
    mermaid = await loadMermaid();
  } catch {
    return;
  }
  const { sanitizeSvg } = await import('./markdown');
  for (const block of blocks) {
    if (!block.isConnected) continue;
    const id = `md-mermaid-${Date.now()}-${++counter}`;
    try {
      const { svg } = await mermaid.render(id, block.textContent ?? '');
      if (!block.isConnected) continue;
      const figure = document.createElement('div');
      figure.className = 'mermaid-diagram';
      figure.innerHTML = sanitizeSvg(svg);
      block.replaceWith(figure);
    } catch {
      // stays as its code block
    } finally {
      // A failed render leaves its scratch element in the page.
      document.getElementById(`d${id}`)?.remove();
      document.getElementById(id)?.remove();
    }
  }
}
