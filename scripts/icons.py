#!/usr/bin/env python3
"""Renders data/icons/app.quenlow.companion.svg into the PNG sizes beside it
(needs python3-gi and gdk-pixbuf's SVG loader). Run after changing the SVG."""
import os
import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "icons")
svg = os.path.join(folder, "app.quenlow.companion.svg")
for size in SIZES:
    image = GdkPixbuf.Pixbuf.new_from_file_at_size(svg, size, size)
    image.savev(os.path.join(folder, f"app.quenlow.companion-{size}.png"), "png", ["compression"], ["9"])
    print(f"{size}x{size}")
