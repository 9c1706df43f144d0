// Seeded generator of hostile HTML fragments and documents. Input `index` of a run depends only on
// the seed, the kind and the index, so any one input can be made again on its own.

// A small, fast 32-bit generator (mulberry32) seeded from the seed, kind and index.
export function makeRng(seed, kind, index) {
  let h = 0x9e3779b9 ^ Math.imul(seed | 0, 0x85ebca6b) ^ Math.imul(index | 0, 0xc2b2ae35) ^ (kind === 'document' ? 0x27d4eb2f : 0);
  h = Math.imul(h ^ (h >>> 16), 0x7feb352d);
  h = Math.imul(h ^ (h >>> 15), 0x846ca68b);
  let state = (h ^ (h >>> 16)) >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const rng = {
    next,
    below: (n) => Math.floor(next() * n),
    chance: (p) => next() < p,
    pick: (list) => list[Math.floor(next() * list.length)],
    // `table` is a list of [weight, value]; values that are functions are called with the rng.
    weighted(table) {
      let total = 0;
      for (const [weight] of table) total += weight;
      let r = next() * total;
      for (const [weight, value] of table) {
        r -= weight;
        if (r < 0) return typeof value === 'function' ? value(rng) : value;
      }
      const last = table[table.length - 1][1];
      return typeof last === 'function' ? last(rng) : last;
    },
  };
  return rng;
}

// Tag names by the part of the tree construction rules they exercise.
const tagGroups = {
  formatting: ['a', 'b', 'big', 'code', 'em', 'font', 'i', 'nobr', 's', 'small', 'strike', 'strong', 'tt', 'u'],
  table: ['table', 'caption', 'colgroup', 'col', 'tbody', 'thead', 'tfoot', 'tr', 'td', 'th'],
  select: ['select', 'option', 'optgroup', 'selectedcontent', 'button', 'datalist', 'hr', 'input', 'keygen', 'textarea', 'legend'],
  block: ['p', 'div', 'li', 'ul', 'ol', 'dl', 'dd', 'dt', 'h1', 'h2', 'h6', 'pre', 'listing', 'form', 'address',
    'blockquote', 'center', 'details', 'summary', 'dialog', 'dir', 'fieldset', 'figure', 'main', 'menu', 'nav',
    'search', 'section', 'article', 'aside', 'header', 'footer', 'hgroup'],
  special: ['template', 'applet', 'marquee', 'object', 'ruby', 'rb', 'rp', 'rt', 'rtc', 'image', 'isindex', 'area',
    'br', 'embed', 'img', 'wbr', 'param', 'source', 'track', 'frameset', 'frame', 'html', 'head', 'body', 'base',
    'basefont', 'bgsound', 'link', 'meta', 'math', 'svg', 'label', 'span', 'sub', 'sup', 'video', 'audio', 'noscript',
    'h7', 'foo', 'x-y'],
  rawText: ['script', 'style', 'textarea', 'title', 'xmp', 'iframe', 'noembed', 'noframes', 'plaintext', 'noscript'],
  svg: ['svg', 'foreignObject', 'foreignobject', 'desc', 'title', 'path', 'g', 'font', 'clipPath', 'linearGradient',
    'feBlend', 'animateMotion', 'text', 'tspan', 'script', 'style'],
  math: ['math', 'mi', 'mo', 'mn', 'ms', 'mtext', 'annotation-xml', 'malignmark', 'mglyph', 'mrow', 'semantics'],
};

const attributeNames = ['id', 'class', 'title', 'name', 'href', 'src', 'type', 'value', 'color', 'face', 'size',
  'encoding', 'definitionURL', 'definitionurl', 'viewbox', 'viewBox', 'xlink:href', 'xlink:title', 'xml:lang',
  'xmlns', 'xmlns:xlink', 'xml:space', 'selected', 'multiple', 'open', 'shadowrootmode', 'style', 'onclick',
  'onerror', 'a', 'A', 'x:y', 'TYPE', 'hidden', 'width', 'colspan', 'label'];

const attributeValues = ['', 'x', 'hidden', 'text/html', 'application/xhtml+xml', 'TEXT/HTML', 'red', '1', 'open',
  'javascript:alert(1)', '&amp;', '&amp', '&notit;', '&notin;', '&#x;', 'a&b=c', '"', "'", '<b>', '&lt', '&gt=1',
  'a\u0000b', 'é', '\u{1F600}', ' spaced  value ', 'x\ny'];

const characterReferences = ['&amp;', '&amp', '&AMP;', '&lt', '&gt;', '&notit;', '&notin;', '&not', '&noti', '&#x;',
  '&#X;', '&#;', '&#0;', '&#x0;', '&#x80;', '&#x81;', '&#x9F;', '&#128;', '&#x110000;', '&#xD800;', '&#xDFFF;',
  '&#xFFFE;', '&#x1FFFF;', '&#65;', '&#x41', '&#65', '&#00000000000065;', '&#xFFFFFFFFFF;', '&#x0D;', '&#13;',
  '&#x0C;', '&#x7F;', '&#1;', '&nbsp;', '&NotEqualTilde;', '&ThickSpace;', '&bogus;', '&;', '&', '&&', '&#',
  '&#x', '&#xg;', '&copy', '&copy;', '&COPY', '&aacute', '&iexcl', '&sup2;', '&frac12', '&quot', '&apos;'];

const comments = ['<!---->', '<!-->', '<!--->', '<!-- x -->', '<!-- -- -->', '<!--x--!>', '<!--x--!', '<!--<!-->',
  '<!--x', '<!-', '<!x>', '<! >', '</ x>', '</>', '<?x?>', '<?xml version="1.0"?>', '<![CDATA[x]]>', '<![CDATA[',
  '<!--x-- >y-->', '<!--a--!-->', '<!DOCTYPE html>', '<!doctype x>'];

const texts = ['x', 'y', 'text', ' ', '  ', '\n', '\t', '\r', '\r\n', '\f', '\u0000', '\u0000x', 'a b', '<', '>',
  '< b', '<3', '</3', '&', '"', "'", '=', '/', '\u00a0', 'é', '\u{1F600}', '\ufffd', '\u0001', '\u007f', '\u0085',
  '\u2028', '\ufeff', '\r\r\n', 'x\u0000y'];

// Hand-picked openings where parsers are known to part ways; the generator splices them in.
const snippets = ['<table><tr><td><svg><desc><td>', '<math><annotation-xml encoding="text/html"><div>',
  '<math><annotation-xml encoding="TEXT/HTML"><svg><foreignObject><p>', '<select><option><optgroup>',
  '<nobr><nobr>', '<a><p><a>', '<b><p></b>', '<table><form>', '<ruby><rb><rtc><rt>', '<li><li>', '<dd><dt>',
  '<h1><h2>', '<button><button>', '<p><table>', '<pre>\n\n', '<listing>\n', '<textarea>\n', '<form><form>',
  '<template><tr>', '<template><col>', '<template><frame>', '<svg><foreignObject><p>', '<svg><title><div>',
  '<math><mi><svg>', '<math><ms><b>', '<svg><font color=red>', '<svg><font size=1>', '<svg><b>',
  '<select><hr>', '<select><input>', '<optgroup><hr>', '<select><select>', '<select><textarea>',
  '<select><button><selectedcontent></button><option>', '<p><select><div>', '<select><div><option>',
  '<nobr><table><marquee></table><nobr>', '<template><table><form></table></template>', '<table><input type=hidden>',
  '<table><caption><table>', '<a><table><a>', '<b><i><u><s>', '</b></i></u>', '<table><td>', '<frameset><frame>',
  '<isindex>', '<image src=x>', '<script><!--<script></script>-->', '<script><!--<script>x</script>', '<style></style',
  '<title>&amp;</title>', '<noscript><p>', '<plaintext></plaintext>', '<math><mglyph>', '<math><mi><mglyph>',
  '<svg><![CDATA[x]]>', '<svg></p>', '<svg></br>', '<math><mtext><table>', '<table><svg>', '<a href=x><svg><a>',
  '<div><table><tr><td></div>', '<select><option><svg>', '<select><keygen>', '<ruby>a<rt>b<rp>c', '<dl><dt><dd><div><dt>',
  '<p><button><p>', '<h2><h3></h2>', '<ul><li><ul><li>', '<table><colgroup><col><col>', '<table><tbody><tbody>',
  '<template><template>', '<template></template></template>', '<body><body>', '<html><html>', '</body><p>',
  '</html><p>', '<head><p>', '<form><select><form>', '<marquee><p></marquee>', '<object><p></object>',
  '<applet><b></applet>', '<a><div><a>', '<b><div><b><div><b>', '<nobr>x<nobr>y', '<table><a>x<td>y',
  '<select><option>a<option selected>b', '<select><button>x</button>', '<datalist><option>', '<option><optgroup>',
  '<selectedcontent>', '<hr><option>', '<select><hr><optgroup>', '<select><p>', '<select></p>', '<select></option>'];

function tagName(rng) {
  const group = rng.weighted([[5, 'formatting'], [5, 'table'], [5, 'select'], [4, 'block'], [3, 'special'],
    [1, 'rawText'], [2, 'svg'], [2, 'math']]);
  let name = rng.pick(tagGroups[group]);
  if (rng.chance(0.04)) name = name.toUpperCase();
  return name;
}

function attributes(rng) {
  let out = '';
  const count = rng.weighted([[10, 0], [5, 1], [2, 2], [1, 3]]);
  for (let i = 0; i < count; ++i) {
    const name = rng.pick(attributeNames);
    out += rng.weighted([[10, ' '], [1, '\n'], [1, '/'], [1, '\t']]) + name;
    if (rng.chance(0.75)) {
      const value = rng.pick(attributeValues);
      out += '=' + rng.weighted([[4, `"${value.replaceAll('"', '')}"`], [2, `'${value.replaceAll("'", '')}'`],
        [2, value.replace(/[\s>"'=<`]/g, '') || 'v'], [1, '']]);
    }
  }
  return out;
}

function startTag(rng) {
  const name = tagName(rng);
  let tag = '<' + name + attributes(rng);
  tag += rng.weighted([[20, '>'], [2, '/>'], [1, ' >'], [1, '']]);
  // Raw text and escapable raw text elements: give them content worth reading.
  if (tagGroups.rawText.includes(name.toLowerCase()) && rng.chance(0.7)) {
    tag += rng.weighted([[3, 'a<b>c'], [2, '</' + name + '>'], [2, '<!--<' + name + '>x</' + name + '>-->'],
      [1, '</' + name.slice(0, 3)], [1, '&amp;x'], [1, '<!--'], [1, '-->'], [1, '</' + name + ' x>']]);
    if (rng.chance(0.6)) tag += '</' + name + '>';
  }
  return tag;
}

function endTag(rng) {
  return '</' + tagName(rng) + rng.weighted([[12, '>'], [1, ' x=y>'], [1, '/>'], [1, ' >']]);
}

function text(rng) {
  let out = '';
  const count = 1 + rng.below(3);
  for (let i = 0; i < count; ++i) out += rng.pick(texts);
  return out;
}

// One piece of markup: a tag, text, a reference, a comment or one of the snippets.
function piece(rng) {
  return rng.weighted([[30, startTag], [14, endTag], [12, text], [5, (r) => r.pick(characterReferences)],
    [3, (r) => r.pick(comments)], [8, (r) => r.pick(snippets)]]);
}

export function generateFragment(rng) {
  const pieces = 1 + rng.below(rng.chance(0.2) ? 40 : 14);
  let out = '';
  for (let i = 0; i < pieces; ++i) out += piece(rng);
  return out;
}

const doctypes = ['', '', '<!DOCTYPE html>', '<!doctype html>', '<!DOCTYPE html SYSTEM "about:legacy-compat">',
  '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN">', '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN">',
  '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01 Transitional//EN" "http://www.w3.org/TR/html4/loose.dtd">',
  '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN">', '<!DOCTYPE html PUBLIC "-//W3O//DTD W3 HTML 3.0//EN//">',
  '<!DOCTYPE x>', '<!DOCTYPE>', '<!DOCTYPE html PUBLIC>', '<!DOCTYPE html SYSTEM \'x\'>', '<!doctype html public "a" "b">',
  '<!DOCTYPE html PUBLIC "-//IETF//DTD HTML//"', '<!DOCTYPEhtml>', '<!DOCTYPE html x>'];

const headPieces = ['<title>t</title>', '<title>a<b>c</title>', '<meta charset=utf-8>', '<link rel=x>', '<style>p{}</style>',
  '<script>x</script>', '<noscript><link></noscript>', '<noscript><p>x</noscript>', '<base href=x>', '<template><p></template>',
  '<head>', '</head>', ' ', '<!--c-->', 'x', '<basefont>', '<bgsound>', '<meta http-equiv=x>'];

export function generateDocument(rng) {
  let out = rng.weighted([[8, ''], [1, ' \n'], [1, '<!--a-->'], [1, 'x']]);
  out += rng.pick(doctypes);
  if (rng.chance(0.4)) out += '<html' + attributes(rng) + '>';
  if (rng.chance(0.5)) {
    out += rng.chance(0.7) ? '<head' + attributes(rng) + '>' : '';
    const count = rng.below(4);
    for (let i = 0; i < count; ++i) out += rng.pick(headPieces);
    if (rng.chance(0.5)) out += '</head>';
  }
  out += rng.weighted([[6, ''], [3, () => '<body' + attributes(rng) + '>'], [1, '<frameset><frame></frameset>'],
    [1, '<frameset><noframes>x</noframes>']]);
  out += generateFragment(rng);
  out += rng.weighted([[6, ''], [2, '</body>'], [2, '</body></html>'], [1, '</html><!--z-->x'], [1, '</body><p>'],
    [1, '</html> <frameset>']]);
  return out;
}

// The input of one index of a run: kind is "fragment" or "document".
export function generateInput(seed, kind, index) {
  const rng = makeRng(seed, kind, index);
  return kind === 'document' ? generateDocument(rng) : generateFragment(rng);
}
