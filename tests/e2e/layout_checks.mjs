// Layout checks of the page judged from element boxes, shared by the browser
// tests: what scrolls sideways, and text laid out outside the card that holds it.
// The boxes that hold text on the pages.
const CARDS = [
  '.panel', '.product-hero', '.home-device-card', '.status-tile', '.tx-card', '.upgrade-aside', '.target-status',
  '.callout', '.help-item', '.raw-device', '.minutes-section', '.app-settings-popover', '.sidebar .nav-item',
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
 * border, or into its padding (text in a scroll box of its own excepted).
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
        let scrolled = false;
        for (let e = node.parentElement; e && e !== card; e = e.parentElement) {
          if (['auto', 'scroll'].includes(getComputedStyle(e).overflowX)) scrolled = true;
        }
        if (scrolled) continue;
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

/** Both checks' findings, each naming what is wrong and where. */
export async function layout_problems(page) {
  return [
    ...(await sideways_scroll(page)).map((wide) => `scrolls sideways: ${wide}`),
    ...(await text_outside_cards(page)).map((out) => `text outside its card: ${out}`),
  ];
}
