// Types of jwfilter/worker (converter.js).
import type { Bytes, Conversion, Format, Info, Options, Paragraph, TextFormatName } from './index.js';

export { JwError } from './index.js';

/** The calls of jwfilter in a worker of their own (a Web Worker, or a Node worker thread). */
export class Converter {
  constructor();
  convertDocument(data: Bytes, format: TextFormatName, options?: Options): Promise<Conversion<string>>;
  convertDocument(data: Bytes, format: 'rtf' | 'docx' | 'odt', options?: Options): Promise<Conversion<Uint8Array>>;
  convertDocument(data: Bytes, format?: string, options?: Options): Promise<Conversion<string | Uint8Array>>;
  convert(data: Bytes, format?: TextFormatName, options?: Options): Promise<string>;
  convert(data: Bytes, format: 'rtf' | 'docx' | 'odt', options?: Options): Promise<Uint8Array>;
  convert(data: Bytes, format: string, options?: Options): Promise<string | Uint8Array>;
  info(data: Bytes, options?: Options): Promise<Info>;
  paragraphs(data: Bytes, options?: Options): Promise<Paragraph[]>;
  formats(): Promise<Format[]>;
  encodings(): Promise<string[]>;
  /** Ends the worker; calls still pending are refused with a JwError. */
  terminate(): Promise<void>;
}
