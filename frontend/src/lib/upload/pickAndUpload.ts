// The page's own file picker, for browser mode: the backend's upload opens a
// native dialog, which a browser tab has none of. What is picked goes
// through the dropped-file flow as if dropped on the tree's directory.

import { fileDropFlow } from './fileDropFlow.svelte';

let pending: { input: HTMLInputElement; settle: (files: File[]) => void } | null = null;

/**
 * Opens the browser's file chooser; resolves with the chosen files, or none
 * when it was dismissed. With `folder`, a whole folder is chosen (each file
 * keeps its path below it). A new pick settles an earlier one as dismissed,
 * for browsers that never say a chooser was closed.
 */
export function pickFiles(folder = false, doc: Document = document): Promise<File[]> {
  pending?.settle([]);
  return new Promise((resolve) => {
    const input = doc.createElement('input');
    input.type = 'file';
    input.multiple = true;
    if (folder) input.webkitdirectory = true;
    input.hidden = true;
    input.dataset['testid'] = 'upload-picker-input';
    const mine = {
      input,
      settle: (files: File[]) => {
        if (pending === mine) pending = null;
        input.remove();
        resolve(files);
      },
    };
    pending = mine;
    input.addEventListener('change', () => mine.settle([...(input.files ?? [])]), { once: true });
    input.addEventListener('cancel', () => mine.settle([]), { once: true });
    doc.body.append(input);
    input.click();
  });
}

/**
 * Lets the user choose files (or, with `folder`, a folder) and uploads them
 * into `dir` on the session, with the same confirmation, conflict questions
 * and progress panel as a drop. Does nothing while another upload flow runs.
 */
export async function pickAndUpload(sessionId: string, dir: string, options: { folder?: boolean } = {}): Promise<void> {
  const flow = fileDropFlow();
  if (!flow || flow.busy) return;
  const files = await pickFiles(options.folder ?? false);
  await flow.uploadPicked(sessionId, dir, files);
}
