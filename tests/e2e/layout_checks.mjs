// Layout checks of the page judged from element boxes, shared by the browser
// tests: what scrolls sideways, text laid out outside the card that holds it,
// and text laid over a neighbouring control or text in the same card.
// The boxes that hold text on the pages.
const CARDS = [
  '.panel', '.product-hero', '.home-device-card', '.status-tile', '.tx-card', '.upgrade-aside', '.target-status',
  '.callout', '.help-item', '.raw-device', '.minutes-section', '.minutes-dialog', '.minutes-toast', '.app-settings-popover',
  '.sidebar .nav-item',
].join(', ');

/** What scrolls sideways: the document or the workspace that holds the pages. */
export function sideways_scroll(page) {
  return page.evaluate(() => {
    const wide = [];
    for (const el of [document.scrollingElement, ...document.querySelectorAll('.workspace, .page')]) {
      if (el.scrollWidth > el.clientWidth + 1) wide.push(`${el.className || el.tagName}: ${el.scrollWidth} > ${el.clientWidth}`);
    }
    return wide;
  });
}

/**
 * Text laid out outside the content box of a card that holds it: past its
 * border, or into its padding (text in a scroll box of its own excepted, and
 * text of a layer above the card, such as a dialog or a toast, which is a
 * card of its own).
 */
export function text_outside_cards(page) {
  return page.evaluate((selector) => {
    const found = [];
    for (const card of document.querySelectorAll(selector)) {
      if (!card.getClientRects().length) continue;
      const outer = card.getBoundingClientRect();
      const style = getComputedStyle(card);
      const inset = (side) => parseFloat(style[`border${side}Width`]) + parseFloat(style[`padding${side}`]);
      const box = {
        left: outer.left + inset('Left'), right: outer.right - inset('Right'),
        top: outer.top + inset('Top'), bottom: outer.bottom - inset('Bottom'),
      };
      const walker = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.textContent.trim();
        if (!text) continue;
        let apart = false;
        for (let e = node.parentElement; e && e !== card; e = e.parentElement) {
          const style = getComputedStyle(e);
          if (['auto', 'scroll'].includes(style.overflowX) || style.position === 'fixed') apart = true;
        }
        if (apart) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const out = [...range.getClientRects()].find((r) => r.width > 0 &&
          (r.left < box.left - 1 || r.right > box.right + 1 || r.top < box.top - 1 || r.bottom > box.bottom + 1));
        if (out) {
          found.push(`"${text.slice(0, 50)}" at x ${Math.round(out.left)}-${Math.round(out.right)}, y ${Math.round(out.top)}-` +
            `${Math.round(out.bottom)} outside .${card.className.trim().split(/\s+/).join('.')}, whose content is at x ` +
            `${Math.round(box.left)}-${Math.round(box.right)}, y ${Math.round(box.top)}-${Math.round(box.bottom)}`);
        }
      }
    }
    return found;
  }, CARDS);
}

/**
 * Text drawn over a neighbouring control or another text of the same card: a
 * label that runs under its slider or into the value beside it. Each text is
 * taken as the boxes of its lines, each control as its border box, both cut
 * to what the boxes around them that clip show. A text inside a control (a
 * button's label) is that control's own; a layer above the card (a dialog
 * on its mask, a toast) is compared with itself only. Boxes that meet at an edge, or lines
 * stacked closer than their glyphs are tall, do not count: two boxes overlap
 * when they share more than a pixel across and half the lower one's height.
 */
export function text_overlaps(page) {
  return page.evaluate((selector) => {
    const CONTROLS = 'button, input:not([type="hidden"]), select, textarea, [role="switch"], [role="slider"]';
    const visible = (el) => {
      const style = getComputedStyle(el);
      return style.visibility !== 'hidden' && parseFloat(style.opacity) > 0;
    };
    const intersect = (a, b) => ({
      left: Math.max(a.left, b.left), right: Math.min(a.right, b.right),
      top: Math.max(a.top, b.top), bottom: Math.min(a.bottom, b.bottom),
    });
    const empty = (r) => r.right - r.left <= 0 || r.bottom - r.top <= 0;
    // What of `rect` the clipping boxes between `el` and the card leave shown.
    const clipped = (rect, el, card) => {
      let shown = { left: rect.left, right: rect.right, top: rect.top, bottom: rect.bottom };
      for (let e = el; e && e !== card.parentElement; e = e.parentElement) {
        const style = getComputedStyle(e);
        if (style.overflowX !== 'visible' || style.overflowY !== 'visible') shown = intersect(shown, e.getBoundingClientRect());
      }
      return shown;
    };
    const describe = (item) => item.text !== undefined ? `"${item.text.slice(0, 40)}"` :
      `${item.el.tagName.toLowerCase()}${item.el.className && typeof item.el.className === 'string' ? `.${item.el.className.trim().split(/\s+/).join('.')}` : ''}` +
      ` "${(item.el.getAttribute('aria-label') ?? item.el.textContent ?? '').trim().slice(0, 30)}"`;
    // The fixed layer between `el` and the card that `el` is drawn in, or the card itself.
    const layer = (el, card) => {
      let found = card;
      for (let e = el; e && e !== card; e = e.parentElement) if (getComputedStyle(e).position === 'fixed') found = e;
      return found;
    };
    const found = new Set();
    for (const card of document.querySelectorAll(selector)) {
      if (!card.getClientRects().length || !visible(card)) continue;
      const items = [];
      for (const el of card.querySelectorAll(CONTROLS)) {
        if (!el.getClientRects().length || !visible(el)) continue;
        const box = clipped(el.getBoundingClientRect(), el.parentElement, card);
        if (!empty(box)) items.push({ el, layer: layer(el, card), boxes: [box] });
      }
      const walker = document.createTreeWalker(card, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.textContent.trim();
        const parent = node.parentElement;
        if (!text || !parent || parent.closest('select, option, textarea, script, style') || !visible(parent)) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const boxes = [...range.getClientRects()].map((r) => clipped(r, parent, card)).filter((r) => !empty(r));
        if (boxes.length) items.push({ el: parent, layer: layer(parent, card), node, text, boxes });
      }
      for (let i = 0; i < items.length; i += 1) {
        const a = items[i];
        if (!a.node) continue;
        for (let j = 0; j < items.length; j += 1) {
          const b = items[j];
          if (i === j || (b.node && j < i) || a.layer !== b.layer) continue;
          // A control's own label, or a text of the same control.
          if (!b.node && b.el.contains(a.node)) continue;
          for (const ra of a.boxes) {
            const rb = b.boxes.find((r) => {
              const common = intersect(ra, r);
              const lower = Math.min(ra.bottom - ra.top, r.bottom - r.top);
              return common.right - common.left > 1 && common.bottom - common.top > lower / 2;
            });
            if (!rb) continue;
            found.add(`${describe(a)} at x ${Math.round(ra.left)}-${Math.round(ra.right)}, y ${Math.round(ra.top)}-${Math.round(ra.bottom)}` +
              ` overlaps ${describe(b)} at x ${Math.round(rb.left)}-${Math.round(rb.right)}, y ${Math.round(rb.top)}-${Math.round(rb.bottom)}` +
              ` in .${card.className.trim().split(/\s+/).join('.')}`);
            break;
          }
        }
      }
    }
    return [...found];
  }, CARDS);
}

/** The checks' findings, each naming what is wrong and where. */
export async function layout_problems(page) {
  return [
    ...(await sideways_scroll(page)).map((wide) => `scrolls sideways: ${wide}`),
    ...(await text_outside_cards(page)).map((out) => `text outside its card: ${out}`),
    ...(await text_overlaps(page)).map((over) => `text over its neighbour: ${over}`),
  ];
}
