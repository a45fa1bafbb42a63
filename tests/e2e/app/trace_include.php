<?php
echo "included\n";
