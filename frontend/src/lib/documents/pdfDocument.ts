// pdf.js, fetched on first use with its worker (bundled as a worker script
// of our own origin). Documents are read through the file route with range
// requests, so only the parts the shown pages need travel; bytes already in
// memory (a fetched document) are handed over directly.

import type { PDFDocumentProxy } from 'pdfjs-dist';

type PdfJs = typeof import('pdfjs-dist');

let lib: Promise<PdfJs> | null = null;

function loadPdfJs(): Promise<PdfJs> {
  lib ??= Promise.all([import('pdfjs-dist'), import('./pdfWorker?worker')]).then(
    ([pdfjs, worker]) => {
      if (!pdfjs.GlobalWorkerOptions.workerPort) pdfjs.GlobalWorkerOptions.workerPort = new worker.default();
      return pdfjs;
    },
    (e: unknown) => {
      lib = null;
      throw e;
    },
  );
  return lib;
}

/** Pieces asked for per range request. */
export const PDF_RANGE_CHUNK = 256 * 1024;

export type PdfSource = { url: string } | { data: Uint8Array };

/** Opens a document; the caller destroys it when done. */
export async function openPdf(source: PdfSource): Promise<PDFDocumentProxy> {
  const pdfjs = await loadPdfJs();
  const common = {
    // No code compiled from the document: the page's policy forbids eval anyway.
    isEvalSupported: false,
    enableXfa: false,
    // Only the pages on screen are fetched, in ranges.
    disableAutoFetch: true,
    disableStream: true,
    rangeChunkSize: PDF_RANGE_CHUNK,
    withCredentials: false,
  };
  const task = pdfjs.getDocument('url' in source ? { ...common, url: source.url } : { ...common, data: source.data });
  return task.promise;
}
