#!/usr/bin/env python3
"""Draws the application icon for the hicolor icon theme, in the sizes that
launchers and docks ask for, with the drawing of config/icons/make_icons.py:
writes icons/hicolor/<N>x<N>/apps/dezizovav.png next to itself. Run it after
changing the drawing; its output is committed, so a build does not draw."""
import os
import sys

sys.dont_write_bytecode = True  # nothing is left in config/icons
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "config", "icons"))
import make_icons  # noqa: E402

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def main():
    for size in SIZES:
        folder = os.path.join(HERE, "icons", "hicolor", f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "dezizovav.png"), "wb") as f:
            f.write(make_icons.png(size, make_icons.draw(size)))


if __name__ == "__main__":
    main()
