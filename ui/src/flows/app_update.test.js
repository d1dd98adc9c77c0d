import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { download_and_install_app, poll_app_update, start_app_update_polling } from './app_update.js';
import { names, scripted_ports } from '../../test_support/test_ports.js';

const update = { updateAvailable: true, latestVersion: '0.2.0', installerUrl: 'https://x.invalid/a.deb', sha256: 'ab', size: 10 };

describe('application update', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('checks at sign-in, every 5 minutes, and on focus only a minute after the last', async () => {
    let focus;
    const ports = scripted_ports({ check_app_update: () => ({ updateAvailable: false }) });
    ports.on_focus = (fn) => {
      focus = fn;
      return () => {};
    };
    const stop = start_app_update_polling(ports);
    await vi.advanceTimersByTimeAsync(30000);
    focus(); // 30 s after the last check began
    await vi.advanceTimersByTimeAsync(10);
    expect(names(ports.calls, 'check_app_update')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(31000);
    focus(); // 61 s
    await vi.advanceTimersByTimeAsync(10);
    expect(names(ports.calls, 'check_app_update')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(300000);
    expect(names(ports.calls, 'check_app_update')).toHaveLength(3);
    stop();
  });

  it('a silent failure keeps the known update; a visible one clears it', async () => {
    const ports = scripted_ports({ check_app_update: () => Promise.reject('network down') });
    ports.store.set({ app_update: update });
    await poll_app_update(ports, true);
    expect(ports.store.get().app_update).toBe(update);
    expect(ports.lines).toEqual([]);
    await poll_app_update(ports, false);
    expect(ports.store.get().app_update).toBe(null);
    expect(ports.lines).toEqual(['软件更新检查失败：network down']);
  });

  it.each([
    ['用户取消了授权', '安装授权被取消或启动失败'],
    ['Elevation Cancelled', '安装授权被取消或启动失败'],
    ['disk full', '安装更新失败'],
  ])('an install failing with %s shows %s', async (error, message) => {
    const ports = scripted_ports({
      download_app_installer: () => ({ path: '/tmp/a.deb', sizeBytes: 10 }),
      install_app_update: () => Promise.reject(error),
    });
    ports.store.set({ app_update: update });
    await download_and_install_app(ports);
    expect(ports.store.get().install_progress).toMatchObject({ phase: 'failed', message, percent: 100 });
    expect(ports.store.get()).toMatchObject({ install_request_id: '', busy: false });
    expect(names(ports.calls, 'download_app_installer')[0].args.requestId).toMatch(/^app-install-\d+-[0-9a-z]{6}$/);
    // The manifest's size goes along, so the download stops at it.
    expect(names(ports.calls, 'download_app_installer')[0].args.size).toBe(10);
  });
});
