"""Register blocks for service calls: a dict, an object with register attributes, or keywords,
with the 8-bit halves (ah, al, ...) as a script's `int65 ah=0x0e bx=1` names them."""

WORDS = ("ax", "bx", "cx", "dx", "si", "di", "bp", "ds", "es", "flags")
_HALVES = {"ah": ("ax", 8), "al": ("ax", 0), "bh": ("bx", 8), "bl": ("bx", 0),
           "ch": ("cx", 8), "cl": ("cx", 0), "dh": ("dx", 8), "dl": ("dx", 0)}


def _items(registers):
    if registers is None:
        return {}
    if isinstance(registers, dict):
        return registers
    return {name: getattr(registers, name) for name in (*WORDS, *_HALVES)
            if getattr(registers, name, None) is not None}


def register_block(registers=None, **named):
    """The ten 16-bit registers of a call as a dict; registers not named are 0. Halves combine
    with their word (ah=0x0e, al=1 gives ax=0x0e01); a half and its word together are an error."""
    given = {**_items(registers), **named}
    block = dict.fromkeys(WORDS, 0)
    words_given = set()
    for name, value in given.items():
        key = name.lower()
        value = int(value)
        if key in block:
            if not 0 <= value <= 0xFFFF:
                raise ValueError(f"{name}={value:#x} does not fit in 16 bits")
            block[key] = value
            words_given.add(key)
    for name, value in given.items():
        key = name.lower()
        if key in block:
            continue
        if key not in _HALVES:
            raise ValueError(f"no register {name!r} (ax..dx, ah..dl, si, di, bp, ds, es, flags)")
        word, shift = _HALVES[key]
        if word in words_given:
            raise ValueError(f"{name} and {word} both given")
        value = int(value)
        if not 0 <= value <= 0xFF:
            raise ValueError(f"{name}={value:#x} does not fit in 8 bits")
        block[word] = (block[word] & ~(0xFF << shift)) | (value << shift)
    return block


class Registers(dict):
    """The registers after a call, as a dict (r["ax"]) and as attributes (r.ax, r.ah, r.al)."""

    def __getattr__(self, name):
        if name in self:
            return self[name]
        if name in _HALVES:
            word, shift = _HALVES[name]
            return (self[word] >> shift) & 0xFF
        raise AttributeError(name)
