// The entry of the PDF worker: pdf.js's worker code, which starts listening
// for the page's messages as soon as it is loaded in a worker.
import { WorkerMessageHandler } from 'pdfjs-dist/build/pdf.worker.min.mjs';

(self as unknown as { pdfjsWorker: unknown }).pdfjsWorker = { WorkerMessageHandler };
