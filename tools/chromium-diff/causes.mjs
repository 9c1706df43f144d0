// Suspected causes of unexplained differences, to count them by cause. Each cause removes one
// construct from the input; a difference whose trees agree once the construct is gone (on both
// sides) is counted under the first such cause. This only sorts differences for the reader: it
// never turns a difference into an explained one.
const removeTags = (names) => {
  const pattern = new RegExp(`</?(${names.join('|')})(?=[\\s/>]|$)[^>]*>?`, 'gi');
  return (input) => input.replace(pattern, '');
};

export const causes = [
  { id: 'processing-instruction', description: '"<?" markup (Chromium builds processing instruction nodes)',
    rewrite: (input) => input.replaceAll('<?', '') },
  { id: 'select', description: 'select, option, optgroup, selectedcontent and datalist tags',
    rewrite: removeTags(['select', 'option', 'optgroup', 'selectedcontent', 'datalist']) },
  { id: 'column-group', description: 'col and colgroup tags (text in the "in column group" mode)',
    rewrite: removeTags(['col', 'colgroup']) },
  { id: 'template', description: 'template tags', rewrite: removeTags(['template']) },
  { id: 'nobr', description: 'nobr tags (adoption agency)', rewrite: removeTags(['nobr']) },
  { id: 'formatting', description: 'formatting element tags (adoption agency)',
    rewrite: removeTags(['a', 'b', 'big', 'code', 'em', 'font', 'i', 'nobr', 's', 'small', 'strike', 'strong', 'tt', 'u']) },
  { id: 'table', description: 'table tags',
    rewrite: removeTags(['table', 'caption', 'colgroup', 'col', 'tbody', 'thead', 'tfoot', 'tr', 'td', 'th']) },
  { id: 'foreign', description: 'svg and math tags', rewrite: removeTags(['svg', 'math']) },
  { id: 'nul', description: 'U+0000 characters', rewrite: (input) => input.replaceAll('\u0000', '') },
  { id: 'carriage-return', description: 'carriage returns', rewrite: (input) => input.replaceAll('\r', '') },
];
