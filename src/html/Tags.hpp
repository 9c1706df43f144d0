#pragma once

#include <cstdint>
#include <string_view>

namespace html {

// Every element name that the tree builder, the serialisers or the sanitiser treat specially,
// spelled as its local name. SVG names are in their adjusted (camel-case) form.
#define WALL_HTML_TAGS(X)                                                                        \
  X(a, "a") X(abbr, "abbr") X(address, "address") X(annotationXml, "annotation-xml")             \
  X(applet, "applet") X(area, "area") X(article, "article") X(aside, "aside") X(b, "b")          \
  X(base, "base") X(basefont, "basefont") X(bdo, "bdo") X(bgsound, "bgsound") X(big, "big")      \
  X(blockquote, "blockquote") X(body, "body") X(br, "br") X(button, "button")                    \
  X(caption, "caption") X(center, "center") X(cite, "cite") X(code, "code") X(col, "col")        \
  X(colgroup, "colgroup") X(command, "command") X(datalist, "datalist") X(dd, "dd")              \
  X(del, "del") X(desc, "desc")                                                                  \
  X(details, "details") X(dfn, "dfn") X(dialog, "dialog") X(dir, "dir") X(div, "div")            \
  X(dl, "dl") X(dt, "dt") X(em, "em") X(embed, "embed") X(fieldset, "fieldset")                  \
  X(figcaption, "figcaption") X(figure, "figure") X(font, "font") X(footer, "footer")            \
  X(foreignObject, "foreignObject") X(form, "form") X(frame, "frame") X(frameset, "frameset")    \
  X(h1, "h1") X(h2, "h2") X(h3, "h3") X(h4, "h4") X(h5, "h5") X(h6, "h6") X(h7, "h7")            \
  X(h8, "h8") X(head, "head") X(header, "header") X(hgroup, "hgroup") X(hr, "hr")                \
  X(html, "html") X(i, "i") X(iframe, "iframe") X(image, "image") X(img, "img")                  \
  X(input, "input") X(ins, "ins") X(kbd, "kbd") X(keygen, "keygen") X(li, "li")                  \
  X(link, "link") X(listing, "listing") X(main, "main") X(malignmark, "malignmark")              \
  X(mark, "mark") X(marquee, "marquee") X(math, "math") X(menu, "menu")                          \
  X(menuitem, "menuitem") X(meta, "meta") X(mglyph, "mglyph") X(mi, "mi") X(mn, "mn")            \
  X(mo, "mo") X(ms, "ms") X(mtext, "mtext") X(nav, "nav") X(nobr, "nobr")                        \
  X(noembed, "noembed") X(noframes, "noframes") X(noscript, "noscript") X(object, "object")      \
  X(ol, "ol") X(optgroup, "optgroup") X(option, "option") X(p, "p") X(param, "param")            \
  X(plaintext, "plaintext") X(pre, "pre") X(q, "q") X(rb, "rb") X(rp, "rp") X(rt, "rt")          \
  X(rtc, "rtc") X(ruby, "ruby") X(s, "s") X(samp, "samp") X(script, "script")                    \
  X(search, "search") X(section, "section") X(select, "select")                                  \
  X(selectedcontent, "selectedcontent") X(small, "small")                                        \
  X(source, "source") X(span, "span") X(strike, "strike") X(strong, "strong")                    \
  X(style, "style") X(sub, "sub") X(summary, "summary") X(sup, "sup") X(svg, "svg")              \
  X(table, "table") X(tbody, "tbody") X(td, "td") X(template_, "template")                       \
  X(textarea, "textarea") X(tfoot, "tfoot") X(th, "th") X(thead, "thead") X(time, "time")        \
  X(title, "title") X(tr, "tr") X(track, "track") X(tt, "tt") X(u, "u") X(ul, "ul")              \
  X(var, "var") X(wbr, "wbr") X(xmp, "xmp")

/// An interned element local name; `unknown` for every name outside the table.
enum class Tag : std::uint16_t {
  unknown,
#define WALL_HTML_TAG_ENUM(id, text) id,
  WALL_HTML_TAGS(WALL_HTML_TAG_ENUM)
#undef WALL_HTML_TAG_ENUM
};

/// Number of `Tag` values, `unknown` included.
inline constexpr std::size_t tagCount = static_cast<std::size_t>(Tag::xmp) + 1;

/// The tag for a local name (exact, case-sensitive match); `Tag::unknown` when not in the table.
Tag tagFromName(std::string_view localName);

/// The local name of a tag; empty for `Tag::unknown`.
std::string_view tagName(Tag tag);

}  // namespace html
