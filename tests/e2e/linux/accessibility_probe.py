#!/usr/bin/python3
"""accessibility_probe.py PID

Prints what a screen reader meets in the windows of process PID, read through AT-SPI (the
accessibility bus of the session): one line per window, "ROLE|NAME", then one per child
in the order the window gives them, "  ROLE|NAME|KEY|VALUE", where KEY is the access key the
control tells and VALUE, for a control with a value, "current min max". Exits 1 when the
process has no window on the bus (yet).
"""
import sys

import pyatspi


def value_of(accessible):
    try:
        value = accessible.queryValue()
    except NotImplementedError:
        return ""
    return "%g %g %g" % (value.currentValue, value.minimumValue, value.maximumValue)


def key_of(accessible):
    try:
        action = accessible.queryAction()
    except NotImplementedError:
        return ""
    bindings = (action.getKeyBinding(i) for i in range(action.nActions))
    return ",".join(binding for binding in bindings if binding)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    lines = []
    for application in desktop:
        if application is None or application.get_process_id() != pid:
            continue
        for window in application:
            lines.append("%s|%s" % (window.getRoleName(), window.name))
            for child in window:
                lines.append("  %s|%s|%s|%s" % (child.getRoleName(), child.name,
                                                key_of(child), value_of(child)))
    if not lines:
        return 1
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
