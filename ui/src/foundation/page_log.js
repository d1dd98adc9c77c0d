// The page log: the newest lines in memory for the diagnostics page, and every
// line also in the application log through `append_app_log`.

export const PAGE_LOG_LIMIT = 120;

const two = (n) => String(n).padStart(2, '0');

/** Local date and time as "YYYY-MM-DD HH:MM:SS", the stamp of application log lines. */
export function app_log_stamp(date) {
  return (
    `${String(date.getFullYear()).padStart(4, '0')}-${two(date.getMonth() + 1)}-${two(date.getDate())} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
  );
}

/**
 * Local time of day as "HH:MM:SS": one format for every line, whatever the
 * locale was when the line came.
 */
export function page_log_time(date) {
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

/** A page log line's time and text. */
export function split_log_line(line) {
  const at = line.indexOf('  ');
  return at < 0 ? ['', line] : [line.slice(0, at), line.slice(at + 2)];
}

/** Hands one line to the application log without waiting; a failure is dropped. */
export function append_app_log_line(invoke, line) {
  try {
    Promise.resolve(invoke('append_app_log', { line })).catch(() => {});
  } catch {
    // the log is best effort
  }
}

/** invoke: the command bridge; now: returns the current Date. */
export function create_page_log({ invoke, now = () => new Date() }) {
  let lines = [];
  const listeners = new Set();

  function ui_log(text) {
    const message = String(text);
    const date = now();
    lines = [`${page_log_time(date)}  ${message}`, ...lines].slice(0, PAGE_LOG_LIMIT);
    for (const listener of [...listeners]) listener(lines);
    append_app_log_line(invoke, `${app_log_stamp(date)}  ${message}`);
  }

  return {
    ui_log,
    /** Newest first, at most PAGE_LOG_LIMIT lines. */
    lines: () => lines,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/**
 * Asks for the log folder and, when that answers, writes the start line
 * straight to the application log. Resolves with the folder, or null when it
 * is not known; never rejects.
 */
export async function start_page_log({ invoke, now = () => new Date() }) {
  let dir;
  try {
    dir = await invoke('get_log_dir');
  } catch {
    return null;
  }
  append_app_log_line(invoke, `${app_log_stamp(now())}  DeziZovav 启动`);
  return typeof dir === 'string' ? dir : null;
}
