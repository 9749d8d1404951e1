// The page: documents added (chosen, or dropped as files, folders or zip files) are
// read in the worker (worker.js) one after another; each is listed with its state,
// its preview (the HTML output in a sandboxed frame without scripts), what --info
// says, and its download in the chosen format; or every one in one zip.

const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
const $ = (id) => document.getElementById(id);
const list = $('list');
const formatSelect = $('format');
const encodingSelect = $('encoding');
const docs = [];   // {id, name, bytes, state, reason, html, info, li}
let nextDoc = 1;
let formats = [];
let nextCall = 1;
const calls = new Map();

// ------------------------------------------------------------------ the worker

function ask(op, args) {
  return new Promise((resolve, reject) => {
    const id = nextCall++;
    calls.set(id, { resolve, reject });
    worker.postMessage({ id, op, ...args });
  });
}

worker.onmessage = ({ data }) => {
  if (data.ready) return ready(data);
  const call = calls.get(data.id);
  calls.delete(data.id);
  if (data.error) call.reject(Object.assign(new Error(data.error.reason), data.error));
  else call.resolve(data.value);
};
worker.onerror = (event) => {
  status(`The converter could not start: ${event.message || 'this browser lacks WebAssembly or module workers'}.`);
};

function ready({ formats: rows, encodings, version }) {
  formats = rows.filter((f) => f.available);
  for (const f of formats) {
    const option = new Option(`${f.name} (${f.extension})`, f.name);
    option.title = f.description;
    formatSelect.add(option);
  }
  formatSelect.value = 'docx';
  encodingSelect.add(new Option('auto: chosen per document', 'auto'));
  for (const e of encodings) encodingSelect.add(new Option(e, e));
  $('about').textContent = `jwfilter ${version}, running in this page as WebAssembly.`;
  document.documentElement.dataset.state = 'ready';
  status('Ready: add documents.');
}

// ------------------------------------------------------------------ adding documents

const isZip = (b) => b.length >= 4 && b[0] === 0x50 && b[1] === 0x4b && (b[2] === 3 || b[2] === 5) && (b[3] === 4 || b[3] === 6);

async function addFile(path, file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (!isZip(bytes)) return addDocument(path, bytes, null, file.lastModified);
  try {
    const members = await ask('unzip', { bytes });
    if (!members.length) addDocument(path, bytes, 'the zip file holds no files');
    for (const m of members) addDocument(`${path}/${m.name}`, m.bytes);
  } catch (e) {
    addDocument(path, bytes, `cannot read the zip file: ${e.reason || e.message}`);
  }
}

// Paths in the order jwconvert takes a folder's documents: by name, each folder's
// files before its folders.
function byFolderOrder(a, b) {
  const x = a.split('/'), y = b.split('/');
  for (let i = 0; i < x.length && i < y.length; i++) {
    if (x[i] === y[i]) continue;
    const xFile = i === x.length - 1, yFile = i === y.length - 1;
    if (xFile !== yFile) return xFile ? -1 : 1;
    return x[i] < y[i] ? -1 : 1;
  }
  return x.length - y.length;
}

// What a dropped entry of the file system holds: a file, or every file in a folder and
// in its folders, by their paths; one that cannot be read is listed with the reason.
async function addEntry(entry) {
  const path = entry.fullPath.replace(/^\//, '');
  if (entry.isFile) {
    let file;
    try {
      file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    } catch (e) {
      return addDocument(path, new Uint8Array(0), `cannot read the file: ${e.message || e.name}`);
    }
    return addFile(path, file);
  }
  const reader = entry.createReader();
  const entries = [];
  try {
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (!batch.length) break;
      entries.push(...batch);
    }
  } catch (e) {
    return addDocument(path, new Uint8Array(0), `cannot read the folder: ${e.message || e.name}`);
  }
  entries.sort((a, b) => byFolderOrder(a.isFile ? a.name : `${a.name}/`, b.isFile ? b.name : `${b.name}/`));
  for (const e of entries) await addEntry(e);
}

async function addFiles(files) {
  const named = files.map((f) => [f.webkitRelativePath || f.name, f]);
  named.sort(([a], [b]) => byFolderOrder(a, b));
  for (const [path, f] of named) await addFile(path, f);
}

// modified: the file's modification time (ms since 1970), which the office formats'
// metadata give as jwconvert gives a file's; null for a zip's member.
function addDocument(name, bytes, failure = null, modified = null) {
  const doc = { id: nextDoc++, name, bytes, modified, state: 'waiting', reason: null, html: null, info: null };
  docs.push(doc);
  doc.li = document.createElement('li');
  doc.li.id = `doc-${doc.id}`;
  const title = document.createElement('span');
  title.className = 'name';
  title.textContent = name;
  const state = document.createElement('span');
  state.className = 'state';
  const actions = document.createElement('span');
  actions.className = 'actions';
  doc.li.append(title, state, actions);
  list.append(doc.li);
  $('clear').disabled = false;
  if (failure) {
    doc.unreadable = true;  // not a document at all: no code page changes that
    finish(doc, 'failed', failure);
    progress();
    return;
  }
  show(doc);
  queue.push(doc);
  pump();
}

// ------------------------------------------------------------------ reading them

// What the outputs name the document by (the HTML title, the JSON source): its file
// name without its folders, as jwconvert names it.
const title = (doc) => doc.name.split('/').pop();
// How every document is read: the code page, and whether damaged ones are salvaged.
const readOptions = (doc) => ({ encoding: encodingSelect.value, salvage: $('salvage').checked, modified: doc.modified });

const queue = [];
let pumping = false;

async function pump() {
  if (pumping) return;
  pumping = true;
  while (queue.length) {
    const doc = queue.shift();
    if (!docs.includes(doc)) continue;  // cleared from the list meanwhile
    doc.state = 'converting';
    show(doc);
    progress();
    try {
      const r = await ask('open', { bytes: doc.bytes, name: title(doc), ...readOptions(doc) });
      doc.html = r.html;
      doc.info = r.info;
      finish(doc, r.warning ? 'part' : 'done', r.warning);
    } catch (e) {
      finish(doc, 'failed', e.reason || e.message);
    }
  }
  pumping = false;
  progress();
}

function finish(doc, state, reason) {
  doc.state = state;
  doc.reason = reason;
  show(doc);
}

const stateText = {
  waiting: () => 'waiting',
  converting: () => 'converting…',
  done: (d) => `converted (${d.info.encoding}${d.info.encoding_choice.basis === 'inferred' ? ', chosen' : ''})`,
  part: (d) => d.reason,
  failed: (d) => `failed: ${d.reason}`,
};

function button(label, name, action) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'plain';
  b.textContent = label;
  b.setAttribute('aria-label', `${label} ${name}`);
  b.addEventListener('click', action);
  return b;
}

function show(doc) {
  doc.li.className = doc.state;
  doc.li.dataset.state = doc.state;
  doc.li.querySelector('.state').textContent = stateText[doc.state](doc);
  const actions = doc.li.querySelector('.actions');
  actions.replaceChildren();
  if (doc.state === 'done' || doc.state === 'part') {
    const f = currentFormat();
    actions.append(
      button('Preview', doc.name, () => preview(doc)),
      button('Info', doc.name, () => showInfo(doc)),
      button(`Download ${f.extension}`, doc.name, () => downloadOne(doc)));
  }
}

function progress() {
  const total = docs.length;
  const done = docs.filter((d) => d.state === 'done' || d.state === 'part').length;
  const failed = docs.filter((d) => d.state === 'failed').length;
  const busy = total - done - failed;
  const bar = $('progress');
  bar.hidden = total === 0;
  bar.max = Math.max(total, 1);
  bar.value = done + failed;
  let text = `${done} of ${total} document${total === 1 ? '' : 's'} converted`;
  if (failed) text += `, ${failed} failed`;
  text += busy ? `; converting ${docs.find((d) => d.state === 'converting')?.name ?? '…'}` : '.';
  status(text);
  document.documentElement.dataset.busy = busy ? 'true' : 'false';
  $('download-all').disabled = busy > 0 || done === 0;
}

function status(text) {
  $('progress-text').textContent = text;
}

// ------------------------------------------------------------------ preview and info

// The HTML output, with a policy of its own as well: no script, no request of any kind.
function contained(html) {
  const policy = '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; style-src \'unsafe-inline\'">';
  return html.replace(/<head>/i, `<head>${policy}`);
}

function select(doc) {
  for (const d of docs) d.li.classList.toggle('current', d === doc);
  $('view').hidden = false;
}

function preview(doc) {
  select(doc);
  $('view-title').textContent = `Preview of ${doc.name}`;
  $('info').hidden = true;
  const frame = $('preview');
  frame.title = `Preview of ${doc.name}`;
  frame.srcdoc = contained(doc.html);
  frame.hidden = false;
  $('view-title').focus();
}

const inches = (twips) => (twips === null || twips === undefined ? '—' : `${(twips / 1440).toFixed(2)} in`);

function showInfo(doc) {
  select(doc);
  const i = doc.info;
  $('view-title').textContent = `About ${doc.name}`;
  const rows = [
    ['Format version', i.version],
    ['Readable', i.readable === true ? 'yes' : i.readable === 'in part' ? 'in part' : 'no'],
    ['Reason', i.reason ?? '—'],
    ['Code page', `${i.encoding} (${i.encoding_choice.basis}${i.encoding_choice.basis === 'inferred'
      ? `, confidence ${Math.round(i.encoding_choice.confidence * 100)} %${i.encoding_choice.language ? `, ${i.encoding_choice.language}` : ''}`
      : ''})`],
    ['Page width', inches(i.page_width)],
    ['Margins', `${inches(i.left_margin)} left, ${inches(i.right_margin)} right`],
    ['Default tab', inches(i.default_tab)],
    ['Fonts', i.fonts ? i.fonts.map((f) => f.name).join(', ') || '—' : '—'],
    ['Paragraphs', i.paragraphs ?? '—'],
    ['Blocks', `${i.blocks}${i.chain_end ? ` (${i.chain_end})` : ''}`],
    ['Text and token blocks', `${i.text_blocks ?? '—'} and ${i.token_blocks ?? '—'}`],
    ['Styles defined', i.styles_defined.join(', ') || '—'],
  ];
  const dl = document.createElement('dl');
  for (const [k, v] of rows) {
    const dt = document.createElement('dt');
    dt.textContent = k;
    const dd = document.createElement('dd');
    dd.textContent = String(v);
    dl.append(dt, dd);
  }
  const details = document.createElement('details');
  const summary = document.createElement('summary');
  summary.textContent = 'Everything, as JSON';
  const pre = document.createElement('pre');
  pre.textContent = JSON.stringify(i, null, 2);
  details.append(summary, pre);
  $('info').replaceChildren(dl, details);
  $('info').hidden = false;
  $('preview').hidden = true;
  $('view-title').focus();
}

// ------------------------------------------------------------------ downloads

function currentFormat() {
  return formats.find((f) => f.name === formatSelect.value) ?? formats[0];
}

// The output's name: the document's with its extension replaced by the format's.
function outputName(name, extension) {
  const base = name.replace(/\.[^./]*$/, '');
  return `${base}${extension}`;
}

function save(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

async function convert(doc, f) {
  const r = await ask('convert', { bytes: doc.bytes, name: title(doc), ...readOptions(doc), format: f.name });
  return typeof r.output === 'string' ? new TextEncoder().encode(r.output) : r.output;
}

async function downloadOne(doc) {
  const f = currentFormat();
  try {
    save(await convert(doc, f), outputName(doc.name.split('/').pop(), f.extension), f.mediaType);
  } catch (e) {
    status(`${doc.name}: ${e.reason || e.message}`);
  }
}

async function downloadAll() {
  const f = currentFormat();
  const button = $('download-all');
  button.disabled = true;
  const entries = [];
  const used = new Set();
  const notes = [];
  try {
    let n = 0;
    for (const doc of docs) {
      if (doc.state !== 'done' && doc.state !== 'part') {
        notes.push(`${doc.name}: not converted: ${doc.reason}`);
        continue;
      }
      status(`Writing the zip: ${++n} of ${docs.length}, ${doc.name}`);
      // Two documents whose names differ only in their extension keep them both.
      let name = outputName(doc.name, f.extension);
      if (used.has(name)) name = `${doc.name}${f.extension}`;
      for (let k = 2; used.has(name); k++) name = `${doc.name} (${k})${f.extension}`;
      used.add(name);
      entries.push({ name, bytes: await convert(doc, f) });
      if (doc.state === 'part') notes.push(`${doc.name}: ${doc.reason}`);
    }
    if (notes.length) {
      let name = 'not-converted.txt';
      for (let k = 2; used.has(name); k++) name = `not-converted (${k}).txt`;
      entries.push({ name, bytes: new TextEncoder().encode(`${notes.join('\n')}\n`) });
    }
    save(await ask('zip', { entries }), `documents-${f.name}.zip`, 'application/zip');
    status(`Saved documents-${f.name}.zip: ${entries.length - (notes.length ? 1 : 0)} document${entries.length === 1 ? '' : 's'}.`);
  } catch (e) {
    status(`The zip could not be written: ${e.reason || e.message}`);
  } finally {
    button.disabled = false;
  }
}

// ------------------------------------------------------------------ controls

$('files').addEventListener('change', (e) => { addFiles([...e.target.files]); e.target.value = ''; });
$('folder').addEventListener('change', (e) => { addFiles([...e.target.files]); e.target.value = ''; });
$('download-all').addEventListener('click', downloadAll);
$('clear').addEventListener('click', () => {
  docs.length = 0;
  queue.length = 0;
  list.replaceChildren();
  $('view').hidden = true;
  $('clear').disabled = true;
  progress();
});
formatSelect.addEventListener('change', () => docs.forEach(show));
// Another way of reading: every document read again.
function readAgain() {
  for (const d of docs) {
    if (d.unreadable) continue;
    d.state = 'waiting';
    show(d);
    queue.push(d);
  }
  pump();
}
encodingSelect.addEventListener('change', readAgain);
$('salvage').addEventListener('change', readAgain);

const drop = $('drop');
for (const type of ['dragenter', 'dragover']) {
  document.addEventListener(type, (e) => {
    e.preventDefault();
    drop.classList.add('over');
  });
}
document.addEventListener('dragleave', (e) => { if (!e.relatedTarget) drop.classList.remove('over'); });
document.addEventListener('drop', async (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  const items = [...e.dataTransfer.items].filter((i) => i.kind === 'file');
  const entries = items.map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
  if (entries.every(Boolean)) {
    for (const entry of entries) await addEntry(entry);
  } else {
    await addFiles([...e.dataTransfer.files]);
  }
});
