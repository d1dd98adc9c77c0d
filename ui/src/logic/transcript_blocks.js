// A transcript in blocks of segments, for the page's transcript view: a
// block away from the view is drawn as one text of its segments, so that a
// long transcript costs the page a few hundred text nodes rather than every
// segment's elements, while find, selection and copy still reach every word.
import { clock_text } from './minutes.js';

export const SEGMENTS_PER_BLOCK = 50;

/** The segments cut into consecutive blocks of at most `per_block`. */
export function transcript_blocks(transcript, per_block = SEGMENTS_PER_BLOCK) {
  const blocks = [];
  for (let at = 0; at < transcript.length; at += per_block) blocks.push(transcript.slice(at, at + per_block));
  return blocks;
}

export const segment_speaker = (seg) => seg.speakerName || seg.speakerId;
export const segment_times = (seg) => `${clock_text(seg.startMs)} - ${clock_text(seg.endMs)}`;

/**
 * A block as plain text, in the order a drawn segment shows it: the speaker
 * and the times on one line, the words on the next, a blank line between
 * segments (the stylesheet keeps the line breaks).
 */
export function plain_block_text(segments) {
  return segments.map((seg) => `${segment_speaker(seg)}  ${segment_times(seg)}\n${seg.text}`).join('\n\n');
}
