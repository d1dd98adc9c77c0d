import { describe, expect, it } from 'vitest';
import {
  account_text,
  choose_splash_cards,
  mask_identifier,
  PRODUCT_GALLERY,
  splash_card_times,
  splash_role,
  usable_api_base,
} from './account.js';

describe('mask_identifier', () => {
  it.each([
    ['alice.w@example.com', 'al***@example.com'],
    ['  alice.w@example.com ', 'al***@example.com'],
    ['a@b@c.com', 'a***@b'],
    ['abcd', '***'],
    ['abcdefgh', 'abc***gh'],
    ['13800138000', '138***00'],
    ['', ''],
    ['   ', ''],
    ['😀😁😂😃😄😅', '😀😁😂***😄😅'],
    ['用户@例子.cn', '用户***@例子.cn'],
  ])('%j gives %j', (identifier, masked) => {
    expect(mask_identifier(identifier)).toBe(masked);
  });
});

describe('account texts', () => {
  it('fall back from the locale to en-US, zh-CN and the key', () => {
    expect(account_text('zh-CN', 'sessionExpired')).toBe('登录状态已过期，请重新登录。');
    expect(account_text('en-US', 'sessionChecking')).toBe('Restoring session');
    expect(account_text('xx-XX', 'signIn')).toBe('Sign in');
    expect(account_text('de-DE', 'noSuchKey')).toBe('noSuchKey');
  });
});

describe('splash', () => {
  it('shows one card of the one product, at the start', () => {
    const cards = choose_splash_cards(PRODUCT_GALLERY, () => 0.5);
    expect(cards).toHaveLength(1);
    expect(cards[0].product).toBe('Ostrel K70');
    expect(splash_card_times(1)).toEqual([0]);
  });

  it('takes three groups and one row of each; card times and roles', () => {
    const rows = ['A', 'B', 'C', 'D'].flatMap((p) => [0, 1].map((i) => ({ key: `${p}${i}`, product: p })));
    let seed = 7;
    const random = () => ((seed = (seed * 48271) % 2147483647) / 2147483647);
    const cards = choose_splash_cards(rows, random);
    expect(cards).toHaveLength(3);
    expect(new Set(cards.map((c) => c.product)).size).toBe(3);
    expect(splash_card_times(3)).toEqual([0, 2000, 4000]);
    expect(splash_card_times(7)).toEqual([0, 857, 1714, 2571, 3429, 4286, 5143]);
    expect([0, 1, 2].map((i) => splash_role(i, 2, 3))).toEqual(['support-one', 'support-two', 'hero']);
  });
});

describe('API base', () => {
  const origins = { global: 'https://api-global.invalid', china: 'https://api-china.invalid' };
  it.each([
    [null, 'https://api-global.invalid'],
    [' https://api-china.invalid// ', 'https://api-china.invalid'],
    ['https://evil.invalid', 'https://api-global.invalid'],
    ['http://api-china.invalid', 'https://api-global.invalid'],
  ])('stored %j uses %j', (stored, base) => {
    expect(usable_api_base(stored, origins)).toBe(base);
  });
});
