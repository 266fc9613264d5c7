<?php
function greet($who)
{
    echo "Hello, ", $who, ", from an included subroutine\n";
}
