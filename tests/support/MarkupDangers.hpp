#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "html/Node.hpp"

namespace test_support {

/// What in sanitised markup, parsed as a div fragment (as the wall page holds a message), would
/// be dangerous on the wall page: one text per finding, in document order. The rules are written
/// from what makes markup dangerous, never from the sanitiser's policy, so that a wrong entry in
/// its tables is caught instead of copied:
///  - a template delimiter ("{{" or "{%"), which the site's template engine would run;
///  - an element that can run script (script, and every element outside the HTML namespace: svg
///    and math content carries scripts, handlers and links of its own), load a document or send
///    the page's links elsewhere (iframe, frame, frameset, object, embed, applet, portal,
///    fencedframe, link, meta, base), submit a form (form, button, input, isindex), style the page
///    (style), or hide markup from these checks (template, whose contents are not in the tree);
///  - an event-handler attribute (a name that begins with "on"), style, srcdoc, formaction, an
///    attribute in a namespace or whose name holds a colon (xlink:href, xmlns:x);
///  - a name that scripts of the site would find on document or window (DOM clobbering): any id,
///    a name on img, form, embed, object or iframe;
///  - the page's marker (a div whose only attribute is class="excerpt"), which would move where
///    new lines go;
///  - a URL attribute (href, src, srcset, cite, longdesc, poster, data, codebase, classid,
///    archive, background, ping, manifest, lowsrc, dynsrc, profile; action on a form) with a URL
///    whose scheme, read as a browser reads it, is not http, https or mailto. A browser takes the
///    value with character references decoded (the parse does that), leading and trailing C0
///    controls and spaces removed and every tab and line break removed; a URL without a scheme is
///    relative to the page and passes.
std::vector<std::string> markupDangers(std::string_view markup);

/// What markupDangers finds in the elements below `root` (a template's contents included), without
/// the template delimiter check.
std::vector<std::string> treeDangers(const html::Node& root);

/// The scheme of `url` as a browser's URL parser reads it (see markupDangers), in lower case;
/// empty when it has none (a relative URL).
std::string browserScheme(std::string_view url);

}  // namespace test_support
