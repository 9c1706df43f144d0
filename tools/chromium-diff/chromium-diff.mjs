#!/usr/bin/env node
// The Chromium differential: parses generated hostile fragments (context div) and documents with
// our parser (tools/tree-dump) and with Debian's headless Chromium, compares the html5lib tree
// dumps, and prints the differing inputs with both trees and a summary. See README.md.
import { writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { Browser } from './browser.mjs';
import { causes } from './causes.mjs';
import { departures } from './departures.mjs';
import { generateInput } from './generate.mjs';
import { OurParser } from './ours.mjs';

const here = dirname(fileURLToPath(import.meta.url));

const usage = `usage: node chromium-diff.mjs [options]
  --seed S          generator seed (default 1)
  --fragments N     generated fragments, parsed in a div (default 1000)
  --documents N     generated documents (default 100)
  --batch N         inputs per page evaluation (default 1000)
  --show N          differences printed in full (default 10)
  --minimize N      unexplained differences of each suspected cause reduced to a minimal input (default 5)
  --out FILE        write every difference as one JSON line to FILE
  --input TEXT      compare TEXT as a fragment instead of generated inputs (repeatable)
  --document TEXT   compare TEXT as a document instead of generated inputs (repeatable)
  --json            TEXT of --input and --document is a JSON string ("<\\u0000" for a NUL)
  --index KIND:I    compare generated input I of KIND (fragment or document) only
  --chromium PATH   the Chromium program (default /usr/bin/chromium)
  --tree-dump PATH  our dumper (default build/tools/tree-dump/tree-dump of this checkout)
`;

function fail(message) {
  process.stderr.write(`chromium-diff: ${message}\n`);
  process.exit(2);
}

function count(values, name) {
  const text = values[name];
  if (!/^[0-9]+$/.test(text)) fail(`--${name} needs a whole number: ${JSON.stringify(text)}`);
  return Number(text);
}

let parsed;
try {
  parsed = parseArgs({
    options: {
      seed: { type: 'string', default: '1' },
      fragments: { type: 'string', default: '1000' },
      documents: { type: 'string', default: '100' },
      batch: { type: 'string', default: '1000' },
      show: { type: 'string', default: '10' },
      minimize: { type: 'string', default: '5' },
      out: { type: 'string' },
      input: { type: 'string', multiple: true },
      document: { type: 'string', multiple: true },
      index: { type: 'string' },
      json: { type: 'boolean' },
      chromium: { type: 'string', default: '/usr/bin/chromium' },
      'tree-dump': { type: 'string', default: resolve(here, '../../build/tools/tree-dump/tree-dump') },
      help: { type: 'boolean' },
    },
  }).values;
} catch (error) {
  fail(`${error.message}\n${usage}`);
}
if (parsed.help) {
  process.stdout.write(usage);
  process.exit(0);
}
const options = {
  seed: count(parsed, 'seed'),
  fragments: count(parsed, 'fragments'),
  documents: count(parsed, 'documents'),
  batch: Math.max(1, count(parsed, 'batch')),
  show: count(parsed, 'show'),
  minimize: count(parsed, 'minimize'),
};

// The inputs of this run: [{kind, index, input}], index null for a hand-written one.
function inputsOfRun() {
  const text = (value) => {
    if (!parsed.json) return value;
    try {
      const decoded = JSON.parse(value);
      if (typeof decoded === 'string') return decoded;
    } catch {
      // reported below
    }
    fail(`--json needs each input as a JSON string: ${value}`);
  };
  const given = [...(parsed.input ?? []).map((input) => ({ kind: 'fragment', index: null, input: text(input) })),
    ...(parsed.document ?? []).map((input) => ({ kind: 'document', index: null, input: text(input) }))];
  if (given.length > 0) return given;
  if (parsed.index !== undefined) {
    const match = /^(fragment|document):([0-9]+)$/.exec(parsed.index);
    if (!match) fail(`--index needs fragment:I or document:I: ${JSON.stringify(parsed.index)}`);
    const index = Number(match[2]);
    return [{ kind: match[1], index, input: generateInput(options.seed, match[1], index) }];
  }
  const inputs = [];
  for (let i = 0; i < options.fragments; ++i) inputs.push({ kind: 'fragment', index: i, input: generateInput(options.seed, 'fragment', i) });
  for (let i = 0; i < options.documents; ++i) inputs.push({ kind: 'document', index: i, input: generateInput(options.seed, 'document', i) });
  return inputs;
}

const ours = new OurParser(parsed['tree-dump']);
const browser = await Browser.launch(parsed.chromium).catch((error) => fail(`cannot start ${parsed.chromium}: ${error.message}`));

// The subsets of `list` to try, smallest first: every single entry, then every larger subset
// while there are few (entries rarely meet in one input).
function subsets(list) {
  if (list.length > 4) return [...list.map((d) => [d]), list];
  const all = [];
  for (let mask = 1; mask < 1 << list.length; ++mask) all.push(list.filter((_, i) => mask & (1 << i)));
  return all.sort((x, y) => x.length - y.length);
}

// Compares inputs of one kind: for each, {ours, chromium, explainedBy} with explainedBy null when
// the trees are equal, a list of departure ids when the departures explain the difference, and
// undefined for an unexplained difference. A departure with `rewrite` changes only our input (to
// read it as Chromium does); one with `remove` takes the construct out of both inputs.
async function compare(kind, inputs) {
  const results = [];
  for (let start = 0; start < inputs.length; start += options.batch) {
    const batch = inputs.slice(start, start + options.batch);
    const [ourDumps, chromiumDumps] = await Promise.all([ours.dump(kind, batch), browser.dump(kind, batch)]);
    const trials = [];
    batch.forEach((input, i) => {
      const result = { ours: ourDumps[i], chromium: chromiumDumps[i], explainedBy: null };
      results.push(result);
      if (result.ours === result.chromium) return;
      result.explainedBy = undefined;
      for (const subset of subsets(departures.filter((d) => d.applies(input)))) {
        const removed = subset.filter((d) => d.remove).reduce((text, d) => d.remove(text), input);
        trials.push({ result, ids: subset.map((d) => d.id), ours: subset.filter((d) => d.rewrite).reduce((text, d) => d.rewrite(text), removed),
          chromium: subset.some((d) => d.remove) ? removed : null });
      }
    });
    if (trials.length === 0) continue;
    const rechecked = trials.filter((t) => t.chromium !== null);
    const [oursAgain, chromiumAgain] = await Promise.all([ours.dump(kind, trials.map((t) => t.ours)),
      rechecked.length ? browser.dump(kind, rechecked.map((t) => t.chromium)) : []]);
    rechecked.forEach((t, i) => { t.chromiumDump = chromiumAgain[i]; });
    trials.forEach((t, i) => {
      if (t.result.explainedBy !== undefined) return;
      if (oursAgain[i] === (t.chromium === null ? t.result.chromium : t.chromiumDump)) t.result.explainedBy = t.ids;
    });
  }
  return results;
}

// Reduces `input` while its difference stays unexplained: removes ever smaller runs of code
// points, each round trying every run of the current length in one batch.
async function minimize(kind, input) {
  let current = [...input];
  let size = Math.max(1, current.length >> 1);
  while (size >= 1) {
    const candidates = [];
    for (let start = 0; start < current.length; start += size)
      candidates.push([...current.slice(0, start), ...current.slice(start + size)]);
    const texts = candidates.map((c) => c.join(''));
    const results = await compare(kind, texts);
    const still = results.findIndex((r) => r.explainedBy === undefined);
    if (still >= 0 && candidates[still].length < current.length) {
      current = candidates[still];
      size = Math.min(size, Math.max(1, current.length >> 1));
    } else {
      size >>= 1;
    }
  }
  return current.join('');
}

function indent(dump) {
  return dump === '' ? '    (empty)' : dump.split('\n').map((l) => '    ' + l).join('\n');
}

function describe(kind, index, input, result) {
  const title = index === null ? kind : `${kind} ${index}`;
  const cause = result.cause ? ` [${result.cause}]` : '';
  return `--- ${title}${cause}: ${JSON.stringify(input)}\n  ours:\n${indent(result.ours)}\n  chromium:\n${indent(result.chromium)}\n`;
}

const started = Date.now();
const inputs = inputsOfRun();
const generated = Date.now();
const differences = [];
const explainedCounts = new Map(departures.map((d) => [d.id, 0]));
let explained = 0;
for (const kind of ['fragment', 'document']) {
  const ofKind = inputs.filter((i) => i.kind === kind);
  if (ofKind.length === 0) continue;
  const results = await compare(kind, ofKind.map((i) => i.input));
  results.forEach((result, i) => {
    if (result.explainedBy === null) return;
    if (result.explainedBy !== undefined) {
      ++explained;
      for (const id of result.explainedBy) explainedCounts.set(id, explainedCounts.get(id) + 1);
    }
    differences.push({ ...ofKind[i], ...result });
  });
}
const compared = Date.now();

const unexplained = differences.filter((d) => d.explainedBy === undefined);

// Sorts the unexplained differences by suspected cause (see causes.mjs).
const sortStarted = Date.now();
const causeCounts = new Map([...causes.map((c) => [c.id, 0]), ['unsorted', 0]]);
for (const kind of ['fragment', 'document']) {
  let open = unexplained.filter((d) => d.kind === kind);
  for (const cause of causes) {
    if (open.length === 0) break;
    const results = await compare(kind, open.map((d) => cause.rewrite(d.input)));
    open = open.filter((d, i) => {
      if (results[i].explainedBy === undefined) return true;
      d.cause = cause.id;
      causeCounts.set(cause.id, causeCounts.get(cause.id) + 1);
      return false;
    });
  }
  for (const d of open) d.cause = 'unsorted';
  causeCounts.set('unsorted', causeCounts.get('unsorted') + open.length);
}
const sorted = Date.now();
const causeOrder = (id) => [...causeCounts.keys()].indexOf(id);
if (parsed.out) {
  writeFileSync(parsed.out, differences.map((d) => JSON.stringify({ kind: d.kind, index: d.index, input: d.input,
    ours: d.ours, chromium: d.chromium, explainedBy: d.explainedBy ?? null, cause: d.cause ?? null })).join('\n') + (differences.length ? '\n' : ''));
}
for (const d of unexplained.slice(0, options.show)) process.stdout.write(describe(d.kind, d.index, d.input, d));

// Minimal inputs of the first differences of each suspected cause, grouped: differences that
// reduce to the same input share a cause.
const groups = new Map();
const minimizedPerCause = new Map();
for (const d of unexplained) {
  const done = minimizedPerCause.get(d.cause) ?? 0;
  if (done >= options.minimize) continue;
  minimizedPerCause.set(d.cause, done + 1);
  const minimal = await minimize(d.kind, d.input);
  const key = d.kind + '\u0000' + minimal;
  if (!groups.has(key)) groups.set(key, { kind: d.kind, minimal, cause: d.cause, examples: [] });
  groups.get(key).examples.push(d.index);
}
if (groups.size > 0) {
  process.stdout.write(`\nminimal inputs of the first ${options.minimize} unexplained differences of each suspected cause:\n`);
  for (const group of [...groups.values()].sort((x, y) => causeOrder(x.cause) - causeOrder(y.cause))) {
    const [result] = await compare(group.kind, [group.minimal]);
    result.cause = group.cause;
    const from = group.examples.map((index) => index ?? 'given').join(', ');
    process.stdout.write(`(from ${group.examples.length}: ${group.kind} ${from})\n`);
    process.stdout.write(describe(group.kind, null, group.minimal, result));
  }
}
const finished = Date.now();

const fragments = inputs.filter((i) => i.kind === 'fragment').length;
const documents = inputs.length - fragments;
process.stdout.write(`\n${browser.version}, seed ${options.seed}\n`);
process.stdout.write(`inputs: ${inputs.length} (${fragments} fragments, ${documents} documents)\n`);
process.stdout.write(`differences: ${differences.length}\n`);
process.stdout.write(`explained: ${explained}\n`);
for (const d of departures) process.stdout.write(`  ${d.id}: ${explainedCounts.get(d.id)}\n`);
process.stdout.write(`unexplained: ${unexplained.length} (fragments ${unexplained.filter((d) => d.kind === 'fragment').length}, ` +
  `documents ${unexplained.filter((d) => d.kind === 'document').length})\n`);
process.stdout.write('unexplained by suspected cause (the first whose removal makes the trees agree):\n');
for (const [id, n] of causeCounts) process.stdout.write(`  ${id}: ${n}\n`);
process.stdout.write(`seconds: generate ${((generated - started) / 1000).toFixed(1)}, compare ${((compared - generated) / 1000).toFixed(1)}, ` +
  `sort by cause ${((sorted - sortStarted) / 1000).toFixed(1)}, write and minimize ${((finished - sorted) / 1000).toFixed(1)}\n`);

ours.close();
await browser.close();
process.exit(unexplained.length === 0 ? 0 : 1);
