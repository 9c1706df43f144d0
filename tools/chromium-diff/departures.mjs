// Where Chromium 156 departs from the WHATWG HTML standard. Our parser keeps the standard's
// behaviour there; a difference that these entries account for is reported as explained, not as
// a fault of ours. Each entry was found by this tool and checked against the standard's text.
//
// Each entry: `id`, the `reason` (what Chromium does and what the standard says), `applies`
// (whether the input holds the construct), and either `rewrite` (our input rewritten the way
// Chromium reads it: our tree of the rewritten input must equal Chromium's tree of the original)
// or, where no rewrite can mimic Chromium, `remove` (the construct taken out of both inputs: the
// trees must then agree).
// `input` without the U+0000 characters that stand in text: outside tags, comments, doctypes and
// the content of raw text elements. A U+0000 right after "<" stays (see nul-after-less-than-sign).
function withoutTextNuls(input) {
  if (!input.includes('\u0000')) return input;
  const rawText = /^<(script|style|textarea|title|xmp|iframe|noembed|noframes|noscript|plaintext)(?=[\s/>])/i;
  let out = '';
  let i = 0;
  while (i < input.length) {
    const c = input[i];
    if (c === '\u0000') {
      if (!out.endsWith('<')) {
        ++i;
        continue;
      }
    } else if (c === '<' && input.startsWith('<!--', i)) {
      const end = input.indexOf('-->', i + 4);
      const stop = end < 0 ? input.length : end + 3;
      out += input.slice(i, stop);
      i = stop;
      continue;
    } else if (c === '<' && /[A-Za-z\/!?]/.test(input[i + 1] ?? '')) {
      const end = input.indexOf('>', i + 1);
      const stop = end < 0 ? input.length : end + 1;
      const raw = rawText.exec(input.slice(i, stop));
      let close = stop;
      if (raw) {
        if (raw[1].toLowerCase() === 'plaintext') close = input.length;
        else {
          const endTag = input.slice(stop).toLowerCase().indexOf('</' + raw[1].toLowerCase());
          close = endTag < 0 ? input.length : stop + endTag;
        }
      }
      out += input.slice(i, close);
      i = close;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

export const departures = [
  {
    id: 'hex-reference-without-digits',
    reason: 'Chromium\'s fast innerHTML parser turns "&#x;" and "&#X;" (a hexadecimal character reference ' +
      'without digits) into U+FFFD; its full parser (documents, and fragments the fast one gives up on) ' +
      'keeps the text "&#x;" as the standard says (absence-of-digits-in-numeric-character-reference)',
    applies: (input) => /&#[xX];/.test(input),
    rewrite: (input) => input.replace(/&#[xX];/g, '\uFFFD'),
  },
  {
    id: 'nul-after-less-than-sign',
    reason: 'Chromium keeps a U+0000 that directly follows "<" in data as U+FFFD ("<\\0" gives the text ' +
      '"<\\uFFFD"); the standard emits the "<" (invalid-first-character-of-tag-name) and then the U+0000 ' +
      'as a character token, which the "in body" insertion mode ignores',
    applies: (input) => input.includes('<\u0000'),
    rewrite: (input) => input.replaceAll('<\u0000', '<\uFFFD'),
  },
  {
    id: 'nul-dropped-before-tree-construction',
    reason: 'Chromium drops U+0000 characters of text (outside tags, comments and raw text) before the ' +
      'insertion mode sees them; the standard hands them to the tree construction stage, where they count ' +
      'as "anything else" outside the "in body" and "in table text" modes. Seen as: "\\0 \\ny" as a document ' +
      'keeps its white space in the standard (the U+0000 ends the "initial" mode) but not in Chromium; ' +
      '"<table><colgroup>\\0\\t" keeps the tab in the colgroup in Chromium, while the standard\'s U+0000 ' +
      'closes the colgroup first; "<pre>\\0\\ny" loses its line feed in Chromium, while in the standard ' +
      'the line feed is not the token right after the start tag and stays',
    applies: (input) => withoutTextNuls(input) !== input,
    rewrite: (input) => withoutTextNuls(input),
  },
  {
    id: 'legacy-reference-in-attribute',
    reason: 'Chromium sometimes decodes a named character reference without a semicolon in an attribute ' +
      'value although an ASCII alphanumeric or "=" follows it ("<br e=\\"&nott;\\">" gives e="\u00act;"; ' +
      'whether it does depends on the markup around the tag); the standard leaves such a reference as it ' +
      'is in attribute values, for historical reasons (named character reference state)',
    applies: (input) => /<[A-Za-z][^>]*&[A-Za-z]+[0-9A-Za-z=][^>]*>/.test(input),
    remove: (input) => input.replace(/<[A-Za-z][^>]*>/g, (tag) => tag.replaceAll('&', '&amp;')),
  },
  {
    id: 'replacement-character-keeps-frameset-ok',
    reason: 'Chromium leaves the frameset-ok flag set after U+FFFD characters in body text, so a later ' +
      'frameset start tag still replaces the body; the standard sets it to "not ok" after any character ' +
      'other than white space and U+0000, and ignores the frameset start tag then',
    applies: (input) => input.includes('\uFFFD') && /<frameset/i.test(input),
    rewrite: (input) => input.replaceAll('\uFFFD', '\u0000'),
  },
  {
    id: 'search-not-special',
    reason: 'Chromium does not count the search element in the "special" category, so the adoption agency ' +
      'algorithm and the end tag rules pass over it (for "<a><search><a>" the search stays inside the ' +
      'first a); the standard lists search among the special elements',
    applies: (input) => /<\/?search(?=[\s/>]|$)/i.test(input),
    remove: (input) => input.replace(/<\/?search(?=[\s/>]|$)[^>]*>?/gi, ''),
  },
];
