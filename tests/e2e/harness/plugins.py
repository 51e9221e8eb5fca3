"""The plugins the tests expect, in registration order: the rows of
testing/expected_plugins.def, the tests' one list (the unit tests include the
same file)."""

import re
from typing import List, NamedTuple

from harness import wine

EXPECTED_PLUGINS_FILE = wine.SOURCE_DIR / "testing" / "expected_plugins.def"
_ROW = re.compile(r'^EXPECTED_PLUGIN\(([^)]*)\)', re.M)
_FIELD = re.compile(r'\s*"([^"]*)"\s*')


class Plugin(NamedTuple):
    name: str       # what the engine's registrar is asked for
    library: str    # the DLL it is imported from
    function: str   # the registration function imported from it
    channel: str    # where the library's stand-in answers pings


def _read(path) -> List[Plugin]:
    plugins = []
    for row in _ROW.finditer(path.read_text(encoding="utf-8")):
        fields = row.group(1).split(",")
        if len(fields) != len(Plugin._fields) or not all(_FIELD.fullmatch(f) for f in fields):
            raise ValueError(f"{path}: cannot read the row {row.group(0)!r}")
        plugins.append(Plugin(*(_FIELD.fullmatch(f).group(1) for f in fields)))
    if not plugins:
        raise ValueError(f"{path}: no EXPECTED_PLUGIN rows")
    return plugins


PLUGINS = _read(EXPECTED_PLUGINS_FILE)
NAMES = [plugin.name for plugin in PLUGINS]
LIBRARIES = [plugin.library for plugin in PLUGINS]
