<?php
// A stream warning built from errno after a call that sets none.
include __DIR__;
echo "after\n";
