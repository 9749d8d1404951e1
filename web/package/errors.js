// JwError, apart from the calls (index.js), so that a page that runs them in a worker
// (converter.js) does not load the converter on its own thread to know its errors.

/**
 * An error of jwfilter: `kind` says what failed ("not-readable", "too-large",
 * "usage", ...), `reason` why, `file` names the document (when a name was given).
 */
export class JwError extends Error {
  constructor(kind, reason, file) {
    super(file ? `${file}: ${reason}` : reason);
    this.name = 'JwError';
    this.kind = kind;
    this.reason = reason;
    this.file = file ?? null;
  }
}
