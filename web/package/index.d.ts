// Types of jwfilter (index.js).

/** The most output one conversion may give by default: 1 GiB, as jwconvert's --max-output. */
export const DEFAULT_MAX_OUTPUT: number;
/** The version of jwfilter this package was built from. */
export const version: string;

/** What failed: the filter refused the document, the output grew too large, a bad request, ... */
export type ErrorKind = 'not-readable' | 'failed' | 'write-failed' | 'too-large' | 'usage' | (string & {});

/** Every error of jwfilter. */
export class JwError extends Error {
  constructor(kind: ErrorKind, reason: string, file?: string | null);
  readonly name: 'JwError';
  readonly kind: ErrorKind;
  /** Why, in words: "not readable: the text chain loops at offset 0x1a40". */
  readonly reason: string;
  /** The document's name, when one was given in the options. */
  readonly file: string | null;
}

export type FormatName =
  | 'text' | 'txt' | 'markdown' | 'md' | 'pandoc-markdown' | 'html' | 'htm' | 'rtf' | 'docx' | 'odt'
  | 'pandoc' | 'pandoc-json' | 'json' | 'trace';
/** The formats whose output is a string. */
export type TextFormatName = Exclude<FormatName, 'rtf' | 'docx' | 'odt'>;

export interface Format {
  name: string;
  aliases: string[];
  /** Of output files, with its dot: ".docx". */
  extension: string;
  mediaType: string;
  description: string;
  /** false for the formats this build cannot write (pdf and pdfa need LibreOffice). */
  available: boolean;
  /** Whether convert gives a string (true) or a Uint8Array. */
  text: boolean;
}

export interface Options {
  /** The DOS code page of the document's characters, or "auto" (the default) to choose one per
   * document as jwconvert does; encodings() lists them. */
  encoding?: string;
  /** The document's file name: the HTML title, the JSON source, and what errors name. */
  name?: string;
  /** The most bytes of output (default DEFAULT_MAX_OUTPUT; 0: no limit). */
  maxOutput?: number;
  /** Read what a damaged document still holds, as jwconvert --salvage (default false). */
  salvage?: boolean;
  /** The document's modification time (a Date, or milliseconds since 1970, as File.lastModified):
   * the office formats' metadata give it, as jwconvert gives the file's. */
  modified?: Date | number;
  /** Fields (date, time) as jwconvert --fields: "live", "name", "date:YYYY-MM-DD" or "mtime". */
  fields?: string;
}

export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView;

/** The code page a document was read in, and how it was chosen. */
export interface CodePage {
  name: string;
  basis: 'given' | 'ascii' | 'inferred';
  /** 0 to 1: how sure the choice is that the text reads right in it. */
  confidence: number;
  /** inferred: the language whose letters fit best ("da"); else null. */
  language: string | null;
}

export interface Conversion<T> {
  output: T;
  /** null, or why the filter could read the document only in part (the output has what it read). */
  readInPart: string | null;
  /** What salvage met (options.salvage), or null. */
  salvaged: Salvaged | null;
  /** Text that reads but holds bytes no character explains, or null. */
  suspectText: SuspectText | null;
  /** null, or jwconvert's words for a document written with a reason. */
  warning: string | null;
  codePage: CodePage;
}

export interface Salvaged { text_blocks: number; text_blocks_found: number; missing_marks: number }
export interface SuspectText { bytes: number; places: number; offsets: number[] }

export function formats(): Format[];
export function encodings(): string[];
/** Bytes as text in a DOS code page (default "CP437"), each byte as a document's text reads it. */
export function decode(data: Bytes, encoding?: string): string;

export function convertDocument(data: Bytes, format: TextFormatName, options?: Options): Conversion<string>;
export function convertDocument(data: Bytes, format: 'rtf' | 'docx' | 'odt', options?: Options): Conversion<Uint8Array>;
export function convertDocument(data: Bytes, format?: string, options?: Options): Conversion<string | Uint8Array>;

export function convert(data: Bytes, format?: TextFormatName, options?: Options): string;
export function convert(data: Bytes, format: 'rtf' | 'docx' | 'odt', options?: Options): Uint8Array;
export function convert(data: Bytes, format: string, options?: Options): string | Uint8Array;

export type Special = 'tab' | 'linebreak' | 'pagebreak' | 'nbspace' | 'nbhyphen' | 'date' | 'time' | 'pagenumber' | (string & {});

export interface Run {
  font: number;
  /** Half-points. */
  size: number;
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
  script: 'normal' | 'super' | 'sub';
  /** A run of text, or */
  text?: string;
  /** one special character or field. */
  special?: Special;
}

export interface TabStop {
  /** Twips from the left margin. */
  position: number;
  align: 'left' | 'right' | 'center' | 'decimal' | number;
  leader: string | null;
  decimal: string | null;
}

/** A paragraph as the JSON output has it (docs/json-output.md); measures in twips. */
export interface Paragraph {
  align: 'left' | 'right' | 'center' | 'justify' | number;
  indents: { left: number; right: number; first: number };
  spacing: { kind: number; line: number; before: number; after: number };
  tabs: TabStop[];
  runs: Run[];
}

export function paragraphs(data: Bytes, options?: Options): Paragraph[];

/** What jwconvert --info reports, with the Python package's keys. */
export interface Info {
  file: string | null;
  version: number;
  block_area_start: number;
  extension: boolean;
  blocks: number;
  chain_end: string | null;
  page_width: number | null;
  left_margin: number | null;
  right_margin: number | null;
  default_tab: number | null;
  fonts: { name: string; family: number }[] | null;
  fonts_announced: number;
  default_font: number | null;
  text_blocks: number | null;
  token_blocks: number | null;
  styles_defined: number[];
  /** Style number -> paragraph-style tokens naming it. */
  styles_used: Record<string, number>;
  /** The code page its characters were read in, given or chosen ("CP865"), */
  encoding: string;
  /** and how it was chosen. */
  encoding_choice: { basis: CodePage['basis']; confidence: number; language: string | null };
  readable: true | 'in part' | 'salvaged' | 'suspect text' | false;
  salvaged: Salvaged | null;
  suspect_text: SuspectText | null;
  reason: string | null;
  module: string;
  module_built: string;
  paragraphs: number | null;
  characters: number | null;
  runs: number | null;
}

export function info(data: Bytes, options?: Options): Info;
export function looksLikeDocument(head: Bytes): boolean;
