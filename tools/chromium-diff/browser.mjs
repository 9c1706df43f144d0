// Debian's headless Chromium driven through playwright-core: parses batches of inputs and dumps
// each tree in the html5lib tree-construction format.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const launchArgs = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Runs inside the page. Fragments are parsed by innerHTML on a div of a document made by
// createHTMLDocument (no browsing context, so scripting is off and nothing loads or runs);
// documents by DOMParser (scripting off as well). Each tree is dumped as html5lib dumps it.
function dumpInPage({ kind, inputs }) {
  const HTML = 'http://www.w3.org/1999/xhtml';
  const SVG = 'http://www.w3.org/2000/svg';
  const MATHML = 'http://www.w3.org/1998/Math/MathML';
  const XLINK = 'http://www.w3.org/1999/xlink';
  const XML = 'http://www.w3.org/XML/1998/namespace';
  const XMLNS = 'http://www.w3.org/2000/xmlns/';
  // Code point order, as a byte-wise sort of UTF-8 orders our side's names.
  const byCodePoints = (a, b) => {
    const x = [...a];
    const y = [...b];
    for (let i = 0; i < Math.min(x.length, y.length); ++i) {
      const d = x[i].codePointAt(0) - y[i].codePointAt(0);
      if (d !== 0) return d;
    }
    return x.length - y.length;
  };
  const attributeName = (attribute) => {
    switch (attribute.namespaceURI) {
      case XLINK: return 'xlink ' + attribute.localName;
      case XML: return 'xml ' + attribute.localName;
      case XMLNS: return 'xmlns ' + attribute.localName;
      default: return attribute.name;
    }
  };
  const dump = (root) => {
    const lines = [];
    const line = (depth, text) => lines.push('| ' + '  '.repeat(depth) + text);
    // An explicit stack: deep trees cost no call stack. Items are [node, depth, isContentLabel].
    const pending = [];
    const pushChildren = (parent, depth) => {
      for (let child = parent.lastChild; child !== null; child = child.previousSibling) pending.push([child, depth, false]);
    };
    pushChildren(root, 0);
    while (pending.length > 0) {
      const [node, depth, contentLabel] = pending.pop();
      if (contentLabel) {
        line(depth, 'content');
        pushChildren(node, depth + 1);
        continue;
      }
      switch (node.nodeType) {
        case Node.ELEMENT_NODE: {
          const prefix = node.namespaceURI === SVG ? 'svg ' : node.namespaceURI === MATHML ? 'math '
            : node.namespaceURI === HTML ? '' : `{${node.namespaceURI}} `;
          line(depth, '<' + prefix + node.localName + '>');
          const attributes = [...node.attributes].map((a) => [attributeName(a), a.value]);
          attributes.sort((a, b) => byCodePoints(a[0], b[0]) || byCodePoints(a[1], b[1]));
          for (const [name, value] of attributes) line(depth + 1, `${name}="${value}"`);
          pushChildren(node, depth + 1);
          if (node.namespaceURI === HTML && node.localName === 'template') pending.push([node.content, depth + 1, true]);
          break;
        }
        case Node.TEXT_NODE: line(depth, `"${node.data}"`); break;
        case Node.CDATA_SECTION_NODE: line(depth, `<![CDATA[${node.data}]]>`); break;
        case Node.PROCESSING_INSTRUCTION_NODE: line(depth, `<?${node.target} ${node.data}>`); break;
        case Node.COMMENT_NODE: line(depth, `<!-- ${node.data} -->`); break;
        case Node.DOCUMENT_TYPE_NODE: {
          let text = '<!DOCTYPE ' + node.name;
          if (node.publicId !== '' || node.systemId !== '') text += ` "${node.publicId}" "${node.systemId}"`;
          line(depth, text + '>');
          break;
        }
        default: line(depth, `<?node type ${node.nodeType}>`); break;
      }
    }
    return lines.join('\n');
  };
  const inert = document.implementation.createHTMLDocument('');
  const parser = new DOMParser();
  return inputs.map((input) => {
    try {
      if (kind === 'document') return dump(parser.parseFromString(input, 'text/html'));
      const div = inert.createElement('div');
      div.innerHTML = input;
      return dump(div);
    } catch (error) {
      return '#error ' + String(error);
    }
  });
}

export class Browser {
  static async launch(executablePath) {
    const profile = mkdtempSync(join(tmpdir(), 'chromium-diff-'));
    try {
      const context = await chromium.launchPersistentContext(profile, {
        executablePath, headless: true, args: launchArgs,
      });
      const page = context.pages()[0] ?? await context.newPage();
      const browser = new Browser(profile, context, page);
      browser.version = context.browser()?.version() ?? await page.evaluate(() => navigator.userAgent);
      return browser;
    } catch (error) {
      rmSync(profile, { recursive: true, force: true });
      throw error;
    }
  }

  constructor(profile, context, page) {
    this.profile = profile;
    this.context = context;
    this.page = page;
  }

  // The dumps of `inputs`, all of `kind` ("fragment" or "document"), in one page evaluation.
  async dump(kind, inputs) {
    return this.page.evaluate(dumpInPage, { kind, inputs });
  }

  async close() {
    try {
      await this.context.close();
    } finally {
      rmSync(this.profile, { recursive: true, force: true });
    }
  }
}
