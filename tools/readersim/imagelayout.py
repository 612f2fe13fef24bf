"""Just enough of the firmware image layout to pre-load a reader's flash.

Image: head of six u32 (bits 16-31 of u32 1 = table-of-contents count N), N entries
of 16 bytes, block head of 140 bytes (u32 0 = program body length L), body, then the
UI data area from offset 164 + 16N + L to the end.
"""

from frames import u32_at


def ui_data_area(image):
    """The UI data area of an image; ValueError when the image is too short."""
    second = u32_at(image, 4)
    if second is None:
        raise ValueError("image shorter than its head")
    entries = second >> 16
    body_length = u32_at(image, 24 + 16 * entries)
    if body_length is None:
        raise ValueError("image shorter than its block head")
    start = 164 + 16 * entries + body_length
    if start + 116 > len(image):
        raise ValueError("image has no UI data header")
    return image[start:]
