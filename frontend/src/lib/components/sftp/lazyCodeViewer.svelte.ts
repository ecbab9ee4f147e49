// The code editor and CodeMirror are a chunk of their own, fetched when the
// first text file is shown; language modes are further chunks (cmLanguage).

import type SftpCodeViewer from './SftpCodeViewer.svelte';

export type CodeViewerComponent = typeof SftpCodeViewer;

let loaded = $state<CodeViewerComponent | null>(null);
let loading: Promise<CodeViewerComponent> | null = null;

/** The editor once loaded; null before. Reactive. */
export function codeViewerComponent(): CodeViewerComponent | null {
  return loaded;
}

/** Loads the editor (once); a failed load may be tried again. */
export function loadCodeViewer(): Promise<CodeViewerComponent> {
  loading ??= import('./SftpCodeViewer.svelte').then(
    (module) => (loaded = module.default),
    (error: unknown) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}
