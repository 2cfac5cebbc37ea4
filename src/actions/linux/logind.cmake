# logind over sd-bus: filled in by its own change.
