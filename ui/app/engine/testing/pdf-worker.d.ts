// The PDF reader's worker module ships without types; tests only hand it to the reader to run in-thread.
declare module 'pdfjs-dist/legacy/build/pdf.worker.mjs' {
  export const WorkerMessageHandler: unknown;
}
