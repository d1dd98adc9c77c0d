// The transcript of the session shown. Its segments go in blocks; a block is
// drawn whole (speaker icon, name, times, words) once it comes near the view,
// and until then as one text node of the same words. Every word is in the
// page from the start, so the browser's find, a selection of the whole
// transcript and its copy reach every segment, while a long transcript costs
// a few hundred text nodes, not every segment's elements. A block drawn whole
// stays whole, so that a selection being made is never drawn again under it.
import { memo } from 'preact/compat';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { plain_block_text, segment_speaker, segment_times, transcript_blocks } from '../logic/transcript_blocks.js';
import { Icon } from './icons.jsx';

// Blocks drawn whole before the view has been measured: the top of the
// transcript is shown at once with its icons and names.
const FIRST_WHOLE = 2;
// How far from the view a block is drawn whole: more than a view's height
// above and below, so that a scroll meets whole blocks only.
const NEAR_VIEW = '150% 0px';

// The element the transcript scrolls in: the margin around the view is
// taken around it (a margin around the window would be cut by it).
function scroller_of(el) {
  for (let at = el.parentElement; at; at = at.parentElement) {
    if (/(auto|scroll)/.test(getComputedStyle(at).overflowY)) return at;
  }
  return null;
}

const Segment = memo(function Segment({ seg }) {
  return (
    <div class="segment">
      <Icon name="speaker" size={16} />
      <strong>{segment_speaker(seg)}</strong>
      <small>{segment_times(seg)}</small>
      <p>{seg.text}</p>
    </div>
  );
});

// A block drawn whole. A block still away from the view is a plain element
// of its text (no component of its own: a long transcript has hundreds).
const WholeBlock = memo(function WholeBlock({ segments, index }) {
  return (
    <div class="segment-block" data-block={index}>
      {segments.map((seg, i) => <Segment key={i} seg={seg} />)}
    </div>
  );
});

// The blocks that have come near the view, watched from the drawn list; an
// environment without IntersectionObserver draws every block whole.
function use_blocks_near_view(list, blocks) {
  const watching = typeof IntersectionObserver !== 'undefined';
  const [whole, set_whole] = useState(() => new Set(Array.from({ length: Math.min(blocks.length, FIRST_WHOLE) }, (_, i) => i)));
  useEffect(() => {
    if (!watching || !list.current) return undefined;
    const watch = new IntersectionObserver((entries) => {
      const near = [];
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        near.push(Number(entry.target.dataset.block));
        watch.unobserve(entry.target);
      }
      if (near.length) set_whole((drawn) => new Set([...drawn, ...near]));
    }, { root: scroller_of(list.current), rootMargin: NEAR_VIEW });
    for (const block of list.current.children) {
      if (block.classList.contains('plain')) watch.observe(block);
    }
    return () => watch.disconnect();
  }, [blocks]);
  return watching ? whole : null;
}

// Drawn again only when another transcript is shown or a block nears the view.
export const Transcript = memo(function Transcript({ transcript }) {
  const blocks = useMemo(() => transcript_blocks(transcript), [transcript]);
  // Each block's text once per transcript: a block that nears the view
  // redraws the list, and the blocks still away keep the same strings.
  const texts = useMemo(() => blocks.map(plain_block_text), [blocks]);
  const list = useRef(null);
  const whole = use_blocks_near_view(list, blocks);
  return (
    <div class="transcript" translate={false} ref={list}>
      {blocks.map((segments, i) => (!whole || whole.has(i)
        ? <WholeBlock key={i} index={i} segments={segments} />
        : <div key={i} class="segment-block plain" data-block={i}>{texts[i]}</div>))}
    </div>
  );
});
