<?php

/** @generate-class-entries */

/** Base of developer-toolbar plugins. */
class PryxPlugin {}
