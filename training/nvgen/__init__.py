"""Generated training and evaluation material with exact labels.

    python3 -m training.nvgen --help     (from the repository root)
"""

GENERATOR_VERSION = "1"
