import { expect, test } from 'vitest';
import { plain_block_text, SEGMENTS_PER_BLOCK, transcript_blocks } from './transcript_blocks.js';

const seg = (k, extra = {}) => ({ startMs: k * 4000, endMs: k * 4000 + 3500, speakerId: `S${k}`, text: `第 ${k} 段`, ...extra });

test('blocks: every segment once, in order, in blocks of the given size with the rest last', () => {
  for (const [count, per_block, sizes] of [
    [0, 50, []],
    [1, 50, [1]],
    [50, 50, [50]],
    [51, 50, [50, 1]],
    [7, 3, [3, 3, 1]],
  ]) {
    const transcript = Array.from({ length: count }, (_, k) => seg(k));
    const blocks = transcript_blocks(transcript, per_block);
    expect(blocks.map((b) => b.length), `${count} by ${per_block}`).toEqual(sizes);
    expect(blocks.flat()).toEqual(transcript);
  }
  expect(transcript_blocks(Array.from({ length: 120 }, (_, k) => seg(k))).map((b) => b.length)).toEqual([SEGMENTS_PER_BLOCK, SEGMENTS_PER_BLOCK, 20]);
});

test('a block as plain text: speaker (its name, else its id) and times, then the words, segments apart', () => {
  const text = plain_block_text([seg(0, { speakerName: '王经理' }), seg(900, { speakerName: '', text: '最后 <b>一段</b>' })]);
  expect(text).toBe('王经理  00:00 - 00:03\n第 0 段\n\nS900  1:00:00 - 1:00:03\n最后 <b>一段</b>');
});
