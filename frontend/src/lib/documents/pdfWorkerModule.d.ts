// pdf.js ships its worker without type declarations; the worker entry only hands the class on.
declare module 'pdfjs-dist/build/pdf.worker.min.mjs' {
  export const WorkerMessageHandler: unknown;
}
