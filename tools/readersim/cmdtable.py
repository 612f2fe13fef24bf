"""The reader's command vocabulary: the names it understands.

A name is the command word with its leading "$" or "%"; a query is its own entry,
written with its trailing "?". A line whose name is not here is answered "CMD Fail".
"""

_NAMES = """
$assaycfg $assaycfg? $backupcfg $battype $battype? $blvolt $blvolt? $bootrestore
$bootver? $brandname $brandname? $btsound $btsound? $date $date? $defdatefmt
$defdatefmt? $deltags $dhrfmt $dhrfmt? $clrfactory $estart $estart? $fetchcrc $first
$first? $gettag $glyrange $glyrange? $gtarget $gtarget? $hrfmt $hrfmt? $insadv $insadv?
$inscalc $inscalc? $insdose $insdose? $inseasy $inseasy? $iopamp $iopamp? $lang $lang?
$langset $langset? $marketlev $marketlev? $mask $mask? $mealu $mealu? $nonact $nonact?
$numfmt $numfmt? $optemp $optemp? $rdcrc $rdt $rdt? $resetcfg $resetpatient
$resetreadercfg $romcal $romcalg? $romcalk? $romg? $romk? $saconfig $saconfig? $sensor?
$snsrdisable $snsrdisable? $setrmndrstr $getrmndrstr $settag $sn $sn? $swver? $ntsound
$ntsound? $pstrip $pstrip? $ptname $ptname? $ptid $ptid? $recovery? $time $time? $uom
$uom? $kgf $kgf? $arresult $arresult? $calcins $compress $compress? $cscan? $cstresult
$dbrnum $dbrnum? $dbrtime $dbrtime? $deladclog $delcscan $delenglog $delevent
$delhistory $delpatch $delresult $dresult? $englog $englog? $error $error? $event
$event? $history $history? $insulin? $manualins $patch? $pscan? $result $result? $usage?
$arec $arec? $delspatch $delsscan $scan $sim $sim? $spatch $spatch? $srec $srec? $sscan
$sscan? $actsnsr $back $bright $btstat $cfgstat? $dfltsnsr $dfltsnsr? $dispclr $dispimg
$dispstr $dispraw $dispraw? $echo $elapse $getdbt $getdmabuf $getgas $getpeakbuf
$getrmndr $gginfo? $ggseal $onemin $pmem? $pswv? $rel? $rfauth $rfauth? $rfblksize
$rfdelay $rfdelay? $rfemi $rfi2 $rfi2? $rfrd2 $rfrd2? $rmb $rmem $rmndr $rsb $scantemp
$setgas $setpixel $sizes? $tempcmp $tssblc $tssblc? $tssdc $tssdc? $tssens $tssens?
$tssresp $tssresp? $tsstat $tsstuck $tsstuck? $tsslog $tsslog? $uisync $usbpwr $xmem
$jumpbatt $setref $afemode $backlight $batt? $beep $btstat? $clktst $eng $eng? $extpwr
$getadccal $getadcreg $golden $golden? $initoffsets $inv $lcdtest $logadc $logadc?
$onafe $onamps $onamps? $onrf $op0plusin $op1plusin $op1negin $rdop1 $rdtemp $rdtri
$rdpga $rdintvref $rdcurrent $rfcfg $rfcfg? $pbiasvolt $pbiasvolt? $pc $pcaltrig
$pcaltrig? $pcalwork $pcalwork? $poffsetlims $poffsetlims? $pwrmode $setadccal $setdacs
$setdacs? $setdbt $stripin? $swreset $touchstat $vbatt $vcharge $vibe %compress
%getCfgData %getCfgSchema? %getdbase %getDateTime? %getSchema? %setDateTime %setCfgData
"""

COMMAND_NAMES = frozenset(_NAMES.split())


def command_name(line):
    """Name and argument of a command line: "$lang,16" -> ("$lang", "16"),
    "$uom?" -> ("$uom?", None)."""
    name, sep, arg = line.partition(",")
    return (name, arg) if sep else (line, None)
