<?php
include __DIR__ . '/include_lib.php';
greet("world");
