# Emptying the trash: filled in by its own change.
