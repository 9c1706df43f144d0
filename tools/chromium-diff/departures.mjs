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
      // A comment ends at "-->" or "--!>"; "<!-->" and "<!--->" end at once.
      const ends = [input.indexOf('-->', i + 4), input.indexOf('--!>', i + 4)].filter((at) => at >= 0);
      const end = ends.length === 0 ? -1 : Math.min(...ends);
      let stop = end < 0 ? input.length : end + (input.startsWith('--!>', end) ? 4 : 3);
      if (input.startsWith('<!-->', i)) stop = i + 5;
      else if (input.startsWith('<!--->', i)) stop = i + 6;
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

// SVG element names that the standard writes in camel case ("adjust SVG tag name"), lower-cased.
const svgCamelCaseNames = ['altglyph', 'altglyphdef', 'altglyphitem', 'animatecolor', 'animatemotion',
  'animatetransform', 'clippath', 'feblend', 'fecolormatrix', 'fecomponenttransfer', 'fecomposite',
  'feconvolvematrix', 'fediffuselighting', 'fedisplacementmap', 'fedistantlight', 'fedropshadow', 'feflood',
  'fefunca', 'fefuncb', 'fefuncg', 'fefuncr', 'fegaussianblur', 'feimage', 'femerge', 'femergenode',
  'femorphology', 'feoffset', 'fepointlight', 'fespecularlighting', 'fespotlight', 'fetile', 'feturbulence',
  'foreignobject', 'glyphref', 'lineargradient', 'radialgradient', 'textpath'];
// Global patterns keep their position between calls: each use makes a new one.
const svgCamelCaseEndTags = () => new RegExp(`</(${svgCamelCaseNames.join('|')})(?=[\\s/>]|$)[^>]*>?`, 'gi');
const formattingTags = () => /<\/?(a|b|big|code|em|font|i|nobr|s|small|strike|strong|tt|u)(?=[\s/>]|$)[^>]*>?/gi;

// `input` with each numeric character reference that the standard turns into U+FFFD (zero, a
// surrogate, or beyond U+10FFFF) replaced by `by`.
function replacingReplacementReferences(input, by) {
  return input.replace(/&#([xX][0-9a-fA-F]+|[0-9]+);?/g, (reference, digits) => {
    const value = /^[xX]/.test(digits) ? parseInt(digits.slice(1), 16) : parseInt(digits, 10);
    return value === 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF ? by : reference;
  });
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
    reason: 'Chromium leaves the frameset-ok flag set after U+FFFD characters in body text (also those that ' +
      'numeric references such as "&#0" give), so a later ' +
      'frameset start tag still replaces the body; the standard sets it to "not ok" after any character ' +
      'other than white space and U+0000, and ignores the frameset start tag then',
    applies: (input) => /<frameset/i.test(input) &&
      (input.includes('\uFFFD') || replacingReplacementReferences(input, '\uFFFD') !== input),
    rewrite: (input) => replacingReplacementReferences(input.replaceAll('\uFFFD', '\u0000'), '\u0000'),
  },
  {
    id: 'processing-instruction-nodes',
    reason: 'Chromium 156 builds processing instruction nodes in HTML: "<?x>" gives target "x", "<?x y z?>" ' +
      'target "x" and data "y z", an unterminated "<?x" at the end of the input gives nothing (it keeps a ' +
      'bogus comment for "<?>", "<?1x>", "<?xml version=\"1.0\"?>" and the like); the html5lib ' +
      'tree-construction data reads "<?" as the start of a bogus comment (unexpected-question-mark-' +
      'instead-of-tag-name), and so does the parser, whose comments the sanitiser never writes. ' +
      '(Written as that comment in both inputs, "<?x>" as "<!--?x-->", so that no rewrite of ours is ' +
      'needed and Chromium still parses the input on the same path.)',
    applies: (input) => input.includes('<?'),
    remove: (input) => input.replace(/<(\?[^>]*)(>?)/g, (all, content, end) => `<!--${content}${end ? '-->' : ''}`),
  },
  {
    id: 'template-head-elements-switch-to-body',
    reason: 'In the "in template" insertion mode Chromium hands only link, meta, script, style and template ' +
      'to the "in head" rules; base, basefont, bgsound, noframes and title go through "in body" (an older ' +
      'list), which switches the template\'s insertion mode to "in body", so table parts that follow ' +
      '("<template><title></title><td>") are dropped; the standard processes all ten with the "in head" ' +
      'rules and keeps the template\'s mode, so the td is inserted. (Taken out of both inputs.)',
    applies: (input) => /<template/i.test(input) && /<(base|basefont|bgsound|noframes|title)(?=[\s/>]|$)/i.test(input),
    remove: (input) => input
      .replace(/<(noframes|title)(?=[\s/>]|$)[^>]*>?[\s\S]*?(<\/\1\s*>|$)/gi, '')
      .replace(/<(base|basefont|bgsound)(?=[\s/>]|$)[^>]*>?/gi, ''),
  },
  {
    id: 'several-selectedcontent',
    reason: 'With several selectedcontent elements in one select, Chromium copies the selected option into ' +
      'every one that is not disabled (and so also replaces an option parsed inside a later one: ' +
      '"<select><selectedcontent></selectedcontent><selectedcontent><option>" loses the option); the ' +
      'standard copies into the first selectedcontent descendant only ("get a select\'s enabled ' +
      'selectedcontent"), and into none when that one is disabled. (Taken out of both inputs: every ' +
      'selectedcontent tag after the first.)',
    applies: (input) => (input.match(/<selectedcontent(?=[\s/>]|$)/gi) ?? []).length >= 2,
    remove: (input) => {
      let state = 0;  // 0: before the first start tag, 1: inside the first element, 2: after it
      return input.replace(/<\/?selectedcontent(?=[\s/>]|$)[^>]*>?/gi, (tag) => {
        const end = tag[1] === '/';
        if (state === 0) {
          if (!end) state = 1;
          return tag;
        }
        if (state === 1 && end) {
          state = 2;
          return tag;
        }
        return '';
      });
    },
  },
  {
    id: 'template-text-in-table-mode',
    reason: 'In the "in table" insertion mode Chromium does not count a template as a current node whose ' +
      'text goes to "in table text": with the template\'s contents as the insertion point (after ' +
      '"<template><tbody><b></tbody>", say) white space is handled as "anything else", so the formatting ' +
      'elements are reconstructed around it; the standard lists table, tbody, template, tfoot, thead and tr, ' +
      'and inserts such white space as it is. (Taken out of both inputs: the formatting tags.)',
    applies: (input) => /<template/i.test(input) && formattingTags().test(input),
    remove: (input) => input.replace(formattingTags(), ''),
  },
  {
    id: 'nul-in-cdata-section',
    reason: 'Chromium turns a U+0000 inside a CDATA section into U+FFFD; the standard\'s CDATA section state ' +
      'emits it as it is, and where that section stands in an HTML integration point or a MathML text ' +
      'integration point ("<svg><desc><![CDATA[\\0]]>") the "in body" insertion mode ignores the U+0000',
    applies: (input) => /<!\[CDATA\[[^]*?\u0000/.test(input),
    rewrite: (input) => input.replace(/<!\[CDATA\[[^]*?(\]\]>|$)/g, (section) => section.replaceAll('\u0000', '\uFFFD')),
  },
  {
    id: 'svg-end-tag-name-adjusted',
    reason: 'Chromium adjusts the case of an end tag\'s name in SVG content ("</linearGradient>") the way ' +
      'the standard adjusts start tags only; the end tag then no longer matches an HTML element of that ' +
      'name ("<linearGradient><svg></linearGradient>x" leaves the svg open); the standard compares the ' +
      'lower-cased names and closes the HTML element. (Taken out of both inputs: those end tags.)',
    applies: (input) => svgCamelCaseEndTags().test(input),
    remove: (input) => input.replace(svgCamelCaseEndTags(), ''),
  },
  {
    id: 'line-feed-after-carriage-return-in-tag',
    reason: 'Inside a tag that holds a carriage return, Chromium drops line feeds that the standard keeps: ' +
      'its carriage return goes on to swallow a later line feed with other characters between them ' +
      '("<x \\ra\\n!>" gives one attribute "a!"), and after a carriage return a line feed that follows ' +
      'U+FEFF can go too ("<x \\r\\n\\uFEFF\\n!>"); the standard turns a lone carriage return into a ' +
      'line feed, a carriage return and line feed pair into one line feed, and keeps every other line ' +
      'feed, which ends an attribute name. (Taken out of both inputs: the carriage returns in tags.)',
    applies: (input) => /<[^>]*\r/.test(input),
    remove: (input) => input.replace(/<[^>]*>?/g, (tag) => tag.replaceAll('\r', '')),
  },
  {
    id: 'template-keeps-frameset-ok',
    reason: 'Chromium leaves the frameset-ok flag as it is at a template start tag, so a later frameset start ' +
      'tag still replaces the body ("<template></template><p><frameset>" as a document); the standard sets ' +
      'the flag to "not ok" there ("in head", a start tag whose tag name is "template"), and the frameset ' +
      'start tag is ignored. (Taken out of both inputs: the frameset tags.)',
    applies: (input) => /<template/i.test(input) && /<frameset/i.test(input),
    remove: (input) => input.replace(/<\/?frameset(?=[\s/>]|$)[^>]*>?/gi, ''),
  },
  {
    id: 'selectedcontent-copy-before-table-text',
    reason: 'At the end of the input inside a template, Chromium takes the selected option off the stack and ' +
      'copies it into the selectedcontent before the text it still holds for a table ("in table text") ' +
      'reaches the tree, so the copy lacks that text ("<template><select><button><selectedcontent>' +
      '</button><option><table>x"); the standard inserts the pending text first and copies the option ' +
      'with it. (Taken out of both inputs: the selectedcontent tags.)',
    applies: (input) => /<template/i.test(input) && /<selectedcontent/i.test(input) && /<table/i.test(input),
    remove: (input) => input.replace(/<\/?selectedcontent(?=[\s/>]|$)[^>]*>?/gi, ''),
  },
  {
    id: 'white-space-after-body-without-reconstruction',
    reason: 'After "</body>" or "</html>" Chromium inserts white space without reconstructing the active ' +
      'formatting elements ("<i><s></i></body> " as a document puts the space straight into the body); the ' +
      'standard processes such white space with the "in body" rules, which reconstruct them first (an s ' +
      'around the space). (Taken out of both inputs: the formatting tags.)',
    applies: (input) => /<\/(body|html)/i.test(input) && formattingTags().test(input),
    remove: (input) => input.replace(formattingTags(), ''),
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
