// Small line icons drawn inline, so the page needs no icon files.
const PATHS = {
  chip: 'M7 3v2M12 3v2M17 3v2M7 19v2M12 19v2M17 19v2M3 7h2M3 12h2M3 17h2M19 7h2M19 12h2M19 17h2M6 5h12v14H6z M9 9h6v6H9z',
  check_circle: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z M8 12l3 3l5-6',
  cable: 'M7 3v5M11 3v5M5 8h8v4a4 4 0 0 1-8 0z M9 16v2a3 3 0 0 0 3 3h3a3 3 0 0 0 3-3V7',
  battery: 'M3 8h15v8H3z M18 11h2v2h-2z M10 9l-2 3h3l-2 3',
  info: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z M12 11v6 M12 7.5v.5',
  home: 'M3 11l9-7l9 7 M5 10v10h14V10',
  upgrade: 'M12 4v12 M7 9l5-5l5 5 M5 20h14',
  sliders: 'M4 7h10M18 7h2M4 17h4M12 17h8 M16 5v4 M10 15v4',
  sparkles: 'M12 3l2 5l5 2l-5 2l-2 5l-2-5l-5-2l5-2z',
  screen: 'M3 5h18v12H3z M8 21h8 M12 17v4',
  stethoscope: 'M6 3v6a4 4 0 0 0 8 0V3 M10 13v3a4 4 0 0 0 8 0v-2 M18 12a2 2 0 1 0 0-.01',
  code: 'M8 7l-5 5l5 5 M16 7l5 5l-5 5',
  wrench: 'M14 6a4 4 0 0 0 5 5l-9 9a2 2 0 0 1-3-3l9-9a4 4 0 0 0-2-2z',
  gear: 'M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8z M12 2v3 M12 19v3 M2 12h3 M19 12h3 M5 5l2 2 M17 17l2 2 M5 19l2-2 M17 7l2-2',
  folder: 'M3 6h6l2 2h10v11H3z',
  help: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z M9.5 9a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .9-1 1.7 M12 16.5v.5',
  speaker: 'M12 4a3 3 0 0 1 3 3v4a3 3 0 0 1-6 0V7a3 3 0 0 1 3-3z M6 11a6 6 0 0 0 12 0 M12 17v3',
  trash: 'M4 7h16 M9 7V4h6v3 M6 7l1 13h10l1-13 M10 11v6 M14 11v6',
  shield: 'M12 3l8 3v6c0 4.5-3.4 8-8 9c-4.6-1-8-4.5-8-9V6z M9 12l2 2l4-4',
  globe: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z M3 12h18 M12 3c3 3 3 15 0 18 M12 3c-3 3-3 15 0 18',
};

export function Icon({ name, size = 18 }) {
  return (
    <svg class={`icon icon-${name}`} width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" fill="none"
      stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">
      <path d={PATHS[name]} />
    </svg>
  );
}
