import { afterEach, expect, test, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { AiMinutesPage } from './ai_minutes_page.jsx';

function page_ports(sessions) {
  return {
    invoke: async (name) => {
      if (name === 'ai_minutes_list_audio_inputs') return [{ id: 'mic', name: 'RX', maxInputChannels: 4, isDefault: true }];
      if (name === 'ai_minutes_list_sessions') return sessions;
      throw `Command ${name} not found`;
    },
    log: () => {},
    storage: { read: () => null, write: () => {}, remove: () => {} },
    listen: async () => () => {},
    open_dialog: async () => null,
    save_dialog: async () => null,
    confirm_dialog: async () => true,
    clipboard: async () => {},
    now: () => Date.now(),
    account: () => ({ api_base: 'https://api-global.invalid', token: 'tok' }),
  };
}

let root;
afterEach(() => {
  if (root) render(null, root);
  root = null;
});

const base = { source: 'fileImport', scene: 'meeting', audioPath: '/m/a/audio.wav', createdAt: '1760000000000' };
const failed = { ...base, id: 's-failed', title: '失败的会', status: 'failed', lastError: '云端识别失败：额度不足' };
const completed = {
  ...base,
  id: 's-done',
  title: '完成的会',
  status: 'completed',
  lastError: '旧的错误',
  summary: { title: '总结', paragraphs: ['一段'], decisions: [], actionItems: [], risks: [] },
};
const processing = { ...base, id: 's-processing', title: '处理中的会', status: 'processing', lastError: '网络抖动，正在重试' };

const current = () => root.querySelector('.current-session');
const upload_button = () => current().querySelector('button.primary');

test('the current session: its upload button and its error banner by status', async () => {
  root = document.createElement('div');
  document.body.appendChild(root);
  await act(() => render(<AiMinutesPage ports={page_ports([failed, completed, processing])} />, root));
  await vi.waitFor(() => expect(current()).not.toBe(null));

  // A failed session: " 重试上传" and its error in a red banner.
  expect(current().querySelector('strong').textContent).toBe('失败的会');
  expect(upload_button().textContent).toBe(' 重试上传');
  const banner = current().querySelector('.minutes-banner');
  expect(banner.className).toBe('minutes-banner err');
  expect(banner.textContent).toBe('云端识别失败：额度不足');

  const pick = async (title) => {
    const row = [...root.querySelectorAll('.session-pick')].find((b) => b.textContent.includes(title));
    await act(() => row.click());
  };
  // A completed session shows no banner although it keeps an old error.
  await pick('完成的会');
  expect(current().querySelector('strong').textContent).toBe('完成的会');
  expect(current().querySelector('.minutes-banner')).toBe(null);
  expect(upload_button().textContent).toBe(' 上传生成纪要');
  expect([...current().querySelectorAll('button')].map((b) => b.textContent)).toContain('Markdown');

  // Any other status with an error: a warning banner.
  await pick('处理中的会');
  expect(current().querySelector('.minutes-banner').className).toBe('minutes-banner warn');
  expect(current().querySelector('.minutes-banner').textContent).toBe('网络抖动，正在重试');
});
