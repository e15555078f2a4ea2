<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="cs">
<context>
    <name>CCli</name>
    <message>
        <source>%1: %2 %3</source>
        <translation>%1: %2 %3</translation>
    </message>
    <message>
        <source>Start %1:</source>
        <translation>Start %1:</translation>
    </message>
    <message>
        <source>Aktuální čas:</source>
        <translation>Current time:</translation>
    </message>
    <message>
        <source>Žádný sériový port není k dispozici; zadejte port volbou --port.</source>
        <translation>No serial port is available; name the port with --port.</translation>
    </message>
    <message>
        <source>Zadejte port volbou --port; k dispozici jsou: %1.</source>
        <translation>Name the port with --port; available are: %1.</translation>
    </message>
    <message>
        <source>Jednotka na portu %1 odpovídá.</source>
        <translation>The unit on port %1 answers.</translation>
    </message>
    <message>
        <source>%1 „%2“</source>
        <translation>%1 &quot;%2&quot;</translation>
    </message>
    <message>
        <source>  (neplatné datum a čas)</source>
        <translation>  (invalid date and time)</translation>
    </message>
    <message>
        <source>Příkaz write potřebuje právě jeden soubor rozvrhu (- pro standardní vstup).</source>
        <translation>The write command needs exactly one schedule file (- for standard input).</translation>
    </message>
    <message>
        <source>Byly nastaveny nové hodnoty</source>
        <translation>The new values have been set</translation>
    </message>
    <message>
        <source>Hodiny jednotky: %1 (±%2 ms)</source>
        <translation>Unit&apos;s clock: %1 (±%2 ms)</translation>
    </message>
    <message>
        <source>Neznámý příkaz „%1“; viz tiklo-cli --help.</source>
        <translation>Unknown command &quot;%1&quot;; see tiklo-cli --help.</translation>
    </message>
    <message>
        <source>Příkaz %1 nebere argumenty („%2“).</source>
        <translation>The %1 command takes no arguments (&quot;%2&quot;).</translation>
    </message>
    <message>
        <source>Neznámá volba „%1%2“; viz tiklo-cli --help.</source>
        <translation>Unknown option &quot;%1%2&quot;; see tiklo-cli --help.</translation>
    </message>
    <message>
        <source>Volba „%1“ potřebuje hodnotu.</source>
        <translation>The option &quot;%1&quot; needs a value.</translation>
    </message>
    <message>
        <source>Volba „%1“ nebere hodnotu.</source>
        <translation>The option &quot;%1&quot; takes no value.</translation>
    </message>
    <message>
        <source>Chybí příkaz; viz tiklo-cli --help.</source>
        <translation>No command given; see tiklo-cli --help.</translation>
    </message>
    <message>
        <source>Volba „--delay“ potřebuje milisekundy od 0 do 1000, např. 12 nebo 0.5.</source>
        <translation>The option &quot;--delay&quot; needs milliseconds from 0 to 1000, e.g. 12 or 0.5.</translation>
    </message>
    <message>
        <source>Volba „--delay“ platí jen pro příkaz sync.</source>
        <translation>The option &quot;--delay&quot; applies only to the sync command.</translation>
    </message>
    <message>
        <source>Hodiny jednotky jsou po nastavení o %1 mimo; zkuste bez --delay.</source>
        <translation>After the set the unit&apos;s clock is %1 off; try without --delay.</translation>
    </message>
    <message>
        <source>Hodiny jednotky jsou po nastavení o %1 mimo; zkuste to znovu.</source>
        <translation>After the set the unit&apos;s clock is %1 off; try again.</translation>
    </message>
    <message>
        <source>Hodiny jednotky se lišily o %1 s; nastaveny podle hodin počítače (±%2 ms). Nyní: %3 (±%4 ms).</source>
        <translation>The unit&apos;s clock differed by %1 s; set from the computer&apos;s clock (±%2 ms). Now: %3 (±%4 ms).</translation>
    </message>
    <message>
        <source>%1: žádná jednotka neodpovídá; vynechán.</source>
        <translation>%1: no unit answers; left out.</translation>
    </message>
    <message>
        <source>%1, rozptyl hodin %2 ms (±%3 ms)</source>
        <translation>%1, clock spread %2 ms (±%3 ms)</translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation>%1 ms</translation>
    </message>
    <message>
        <source>Chybu hodin počítače nelze zjistit; s --max-error %1 hodiny jednotky nenastavuji.</source>
        <translation>The computer clock&apos;s error cannot be found out; with --max-error %1 the unit&apos;s clock is not set.</translation>
    </message>
    <message>
        <source>%1 Připouští se --max-error %2; hodiny jednotky nenastavuji.</source>
        <translation>%1 --max-error %2 allowed; the unit&apos;s clock is not set.</translation>
    </message>
    <message>
        <source>Volba „--max-error“ potřebuje kladný počet milisekund, např. 50.</source>
        <translation>The &quot;--max-error&quot; option needs a positive number of milliseconds, e.g. 50.</translation>
    </message>
    <message>
        <source>Volba „--max-error“ platí jen pro příkaz sync.</source>
        <translation>The &quot;--max-error&quot; option applies to the sync command only.</translation>
    </message>
    <message>
        <source>Systém neuvádí složku pro data; zadejte soubor historie proměnnou TIKLO_HISTORY.</source>
        <translation>The system names no data folder; give the history file in the variable TIKLO_HISTORY.</translation>
    </message>
    <message>
        <source>Historie hodin je prázdná.</source>
        <translation>The clock history is empty.</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>neplatný čas</source>
        <translation>no valid time</translation>
    </message>
    <message>
        <source>nastavení (předtím %1), ±%2 ms</source>
        <translation>set (before: %1), ±%2 ms</translation>
    </message>
    <message>
        <source>měření %1 ms (±%2 ms)</source>
        <translation>measured %1 ms (±%2 ms)</translation>
    </message>
    <message>
        <source>Volba „--tolerance“ potřebuje celé milisekundy od 1 do 3600000.</source>
        <translation>The option &quot;--tolerance&quot; needs whole milliseconds from 1 to 3600000.</translation>
    </message>
    <message>
        <source>Volba „--tolerance“ platí jen pro příkaz offset.</source>
        <translation>The option &quot;--tolerance&quot; applies only to the offset command.</translation>
    </message>
    <message>
        <source>Více jednotek (--all, --port víckrát) berou jen příkazy read, sync, offset a write.</source>
        <translation>Only the read, sync, offset and write commands take several units (--all, --port more than once).</translation>
    </message>
    <message>
        <source>simulovaná jednotka (tiklo-unit)</source>
        <translation>simulated unit (tiklo-unit)</translation>
    </message>
    <message>
        <source>Port: %1</source>
        <translation>Port: %1</translation>
    </message>
    <message>
        <source>Chyba při komunikaci: jednotka neodpověděla na „%1“ do %2 s; zkontrolujte její napájení a kabel.</source>
        <translation>Communication error: the unit did not answer &quot;%1&quot; within %2 s; check its power and cable.</translation>
    </message>
    <message>
        <source>Chyba při komunikaci: na „%1“ jednotka odpověděla chybně („%2“); zkuste to znovu, případně jednotku vypněte a zapněte.</source>
        <translation>Communication error: the unit gave a wrong answer to &quot;%1&quot; (&quot;%2&quot;); try again, or switch the unit off and on.</translation>
    </message>
    <message>
        <source>Žádný sériový port není k dispozici; zapojte kabel jednotky.</source>
        <translation>No serial port is available; plug in the unit&apos;s cable.</translation>
    </message>
    <message>
        <source>Jednotka hlásí neplatné datum a čas: %1; zapište rozvrh (write) a nastavte hodiny (sync).</source>
        <translation>The unit reports an invalid date and time: %1; write a schedule (write) and set the clock (sync).</translation>
    </message>
    <message>
        <source>Kontrola zápisu: %1 je v jednotce „%2“ místo „%3“; zapište rozvrh znovu.</source>
        <translation>Write check: %1 in the unit is &quot;%2&quot; instead of &quot;%3&quot;; write the schedule again.</translation>
    </message>
    <message>
        <source>Odchylku hodin jednotky se nepodařilo změřit: jednotka nehlásí platný, běžící čas; nastavte její hodiny (sync).</source>
        <translation>The offset of the unit&apos;s clock could not be measured: the unit reports no valid, running time; set its clock (sync).</translation>
    </message>
    <message>
        <source>Na žádném portu neodpovídá jednotka; zkontrolujte napájení a kabely jednotek.</source>
        <translation>No unit answers on any port; check the units&apos; power and cables.</translation>
    </message>
    <message>
        <source>Volba --trace platí jen pro jednu jednotku; zadejte jeden port.</source>
        <translation>The --trace option applies to one unit only; name one port.</translation>
    </message>
    <message>
        <source>Volby --all a --port nelze použít spolu; zvolte jednu z nich.</source>
        <translation>The options --all and --port cannot be used together; choose one of them.</translation>
    </message>
    <message>
        <source>Proměnná TIKLO_COMPUTER_CLOCK má neplatnou hodnotu „%1“; opravte ji, nebo ji zrušte.</source>
        <translation>The variable TIKLO_COMPUTER_CLOCK has the invalid value &quot;%1&quot;; correct it or unset it.</translation>
    </message>
    <message>
        <source>Soubor záznamu „%1“ nelze otevřít (%2); zadejte jiný soubor.</source>
        <translation>The trace file &quot;%1&quot; cannot be opened (%2); give another file.</translation>
    </message>
    <message>
        <source>Záznam komunikace se nepodařilo celý zapsat (%1); zadejte jiný soubor.</source>
        <translation>The trace could not be written in full (%1); give another file.</translation>
    </message>
    <message>
        <source>Chyba při komunikaci: %1 (při „%2“)</source>
        <translation>Communication error: %1 (during “%2”)</translation>
    </message>
    <message>
        <source>%1 Nic nezapisuji; s --force se zapíše i tak.</source>
        <translation>%1 Nothing written; with --force it is written all the same.</translation>
    </message>
    <message>
        <source>Přerušeno signálem %1.</source>
        <translation>Stopped by signal %1.</translation>
    </message>
    <message>
        <source>Nastavení hodin jednotka nepotvrdila.</source>
        <translation>The unit did not acknowledge the clock set.</translation>
    </message>
    <message>
        <source>Hodiny jednotky byly nastaveny (jednotka to potvrdila), kontrola nastavení se nedokončila.</source>
        <translation>The unit&apos;s clock was set (the unit acknowledged it); checking the set did not finish.</translation>
    </message>
    <message>
        <source>Volba „--force“ platí jen pro příkaz write.</source>
        <translation>The option “--force” applies to the write command only.</translation>
    </message>
    <message>
        <source>Před nastavením: %1 (±%2 ms).</source>
        <translation>Before the set: %1 (±%2 ms).</translation>
    </message>
    <message>
        <source>Před nastavením: %1 (±%2 ms), %3.</source>
        <translation>Before the set: %1 (±%2 ms), %3.</translation>
    </message>
    <message>
        <source>%1: hodiny nikdy nenastaveny</source>
        <translation>%1: clock never set</translation>
    </message>
    <message>
        <source>%1: naposledy nastaveno %2, nepotvrzeno čtením zpět; drift od té doby nelze určit</source>
        <translation>%1: last set %2, not confirmed by reading back; the drift since cannot be told</translation>
    </message>
    <message>
        <source>%1: naposledy nastaveno %2 (±%3 ms)</source>
        <translation>%1: last set %2 (±%3 ms)</translation>
    </message>
    <message>
        <source>%1; od té doby neměřeno</source>
        <translation>%1; not measured since</translation>
    </message>
    <message>
        <source>%1; %2</source>
        <translation>%1; %2</translation>
    </message>
    <message>
        <source>%1, nepotvrzeno</source>
        <translation>%1, not confirmed</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>Použití: tiklo-cli PŘÍKAZ [--port PORT]... [--all] [--json] [--trace SOUBOR] [ARGUMENTY]
Časová jednotka Tiklo na sériovém portu z příkazové řádky.

Příkazy:
  ports          vypíše sériové porty, které lze použít (číslo, cesta, popis)
  probe          ověří, že na portu odpovídá jednotka
  read           přečte sedm časů startu a hodiny jednotky
  write SOUBOR   zapíše sedm časů startu ze souboru rozvrhu (- čte standardní
                 vstup), přečte je zpět pro kontrolu a vypíše je; hodiny
                 jednotky nemění
  sync           nastaví hodiny jednotky podle počítače, na hranu sekundy
  offset         změří odchylku hodin jednotky od počítače; po dřívějším
                 nastavení z tohoto počítače řekne, jak rychle se hodiny
                 od té doby rozcházejí a kdy budou mimo o --tolerance
  history        vypíše zaznamenaná nastavení a měření hodin (s --port
                 jen toho portu), od nejstaršího, a souhrn za každou
                 jednotku: poslední nastavení, rozcházení a kdy bude mimo

Volby (před příkazem i za ním):
  -p, --port PORT    com3, 3, ttyUSB0 nebo cesta k zařízení; bez volby
                     naposledy použitý port, pokud ho nemá otevřený jiný
                     program, jinak jediný dostupný (vypíše se); read, sync,
                     offset a write berou volbu víckrát a pracují se všemi
                     jednotkami naráz
  --all              read, sync, offset, write: všechny dostupné porty, na
                     kterých odpovídá jednotka, i pseudoterminály běžících
                     tiklo-unit; nakonec rozptyl hodin jednotek
  --json             výstup jako JSON (read: soubor rozvrhu pro write)
  --trace SOUBOR     připíše na konec souboru vše odeslané (&gt;) a přijaté (&lt;),
                     s časem od spuštění v milisekundách
  --delay MS         sync: zpoždění příkazu nastavení hodin na lince
                     (od začátku odesílání po jeho konec v jednotce) zadané
                     ručně; bez volby se změří z odpovědí jednotky
  --max-error MS     sync: nenastaví, mohou-li být hodiny počítače mimo
                     o víc než MS milisekund (nebo to nelze zjistit)
  --tolerance MS     offset: odchylka, pro kterou se odhadne, kdy jí hodiny
                     dosáhnou (výchozí 10)
  --force            write: zapíše i starty v minulosti, víc než rok dopředu,
                     opakované nebo mimo pořadí
  -h, --help         tato nápověda
  -v, --version      verze programu

Návratové kódy: 0 úspěch; 1 jednotka neodpověděla, odpověděla chybně nebo
hlásí neplatnou hodnotu, nebo (history) historii nelze přečíst; 2 chybné
použití nebo vadný soubor rozvrhu; 3 port nelze otevřít nebo byl adaptér
odpojen; write přerušený signálem vrací 128 + číslo signálu (130 Ctrl+C).
U více jednotek platí nejhorší z nich.

sync a offset vypíší na standardní chybový výstup, zda jsou hodiny počítače
synchronizované a o kolik mohou být mimo: jednotka se nastavuje podle nich.
Nastavení (sync) a měření (offset) se zaznamenávají do historie hodin
v datové složce uživatele; proměnná TIKLO_HISTORY určí jiný soubor.
</source>
        <translation>Usage: tiklo-cli COMMAND [--port PORT]... [--all] [--json] [--trace FILE] [ARGUMENTS]
The Tiklo timer unit on a serial port from the command line.

Commands:
  ports          list the serial ports that can be used (number, path, description)
  probe          check that a unit answers on the port
  read           read the seven start times and the unit&apos;s clock
  write FILE     write the seven start times from a schedule file (- reads
                 standard input), read them back to check and print them;
                 leaves the unit&apos;s clock alone
  sync           set the unit&apos;s clock from the computer&apos;s, on a second&apos;s edge
  offset         measure how far the unit&apos;s clock is off the computer&apos;s; after
                 an earlier set from this computer, tell how fast the clock
                 has drifted since and when it will be --tolerance off
  history        list the recorded sets and measurements of the clock (with
                 --port only that port&apos;s), oldest first, and a summary
                 per unit: last set, drift, and when it will be off

Options (before or after the command):
  -p, --port PORT    com3, 3, ttyUSB0 or a device path; without it the port
                     used last, unless another program has it open, else the
                     only one available (printed); read, sync, offset and
                     write take it more than once and work with all those
                     units at once
  --all              read, sync, offset, write: every available port where a
                     unit answers, and the pseudo-terminals of running
                     tiklo-unit; at the end, the spread of the units&apos; clocks
  --json             output as JSON (read: a schedule file for write)
  --trace FILE       append everything sent (&gt;) and received (&lt;) to FILE,
                     with the milliseconds since the start
  --delay MS         sync: the set-clock command&apos;s delay on the line (from
                     the start of sending to its end in the unit), given by
                     hand; without it, it is measured from the unit&apos;s replies
  --max-error MS     sync: do not set when the computer&apos;s clock may be more
                     than MS milliseconds off (or when that cannot be told)
  --tolerance MS     offset: the offset for which to forecast when the clock
                     reaches it (default 10)
  --force            write: write also starts in the past, more than a year
                     ahead, repeated or out of order
  -h, --help         this help
  -v, --version      the program&apos;s version

Exit codes: 0 success; 1 the unit did not answer, answered wrongly or
reports an invalid value, or (history) the history cannot be read; 2 wrong
use or a bad schedule file; 3 the port cannot be opened or the adapter was
disconnected; a write stopped by a signal returns 128 + the signal&apos;s number
(130 for Ctrl+C). With several units, the worst of them.

sync and offset tell on standard error whether the computer&apos;s clock is
synchronised and how far off it may be: the unit is set from it.
Sets (sync) and measurements (offset) are recorded in the clock history in
the user&apos;s data folder; the variable TIKLO_HISTORY names another file.
</translation>
    </message>
    <message>
        <source>Odchylku hodin jednotky se nepodařilo změřit: hodiny jednotky během měření poskočily; změřte znovu.</source>
        <translation>The unit&apos;s clock offset could not be measured: the unit&apos;s clock jumped during the measurement; measure again.</translation>
    </message>
</context>
<context>
    <name>CPortSelectDlg</name>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Vyberte port ze seznamu nebo napište jeho název, např. com3.</source>
        <translation>Choose a port from the list or type its name, e.g. com3.</translation>
    </message>
</context>
<context>
    <name>CStartTimerDlg</name>
    <message>
        <source>%1 – datum</source>
        <translation>%1 – date</translation>
    </message>
    <message>
        <source>%1 – čas</source>
        <translation>%1 – time</translation>
    </message>
    <message>
        <source>Neplatná hodnota</source>
        <translation>Invalid value</translation>
    </message>
    <message>
        <source>Změněno, dosud nezapsáno do jednotky</source>
        <translation>Changed, not yet written to the unit</translation>
    </message>
    <message>
        <source>Uložit rozvrh</source>
        <translation>Save schedule</translation>
    </message>
    <message>
        <source>Načíst rozvrh</source>
        <translation>Open schedule</translation>
    </message>
    <message>
        <source>Rozvrh Tiklo (*.json)</source>
        <translation>Tiklo schedule (*.json)</translation>
    </message>
    <message>
        <source>Všechny soubory (*)</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <source>rozvrh.json</source>
        <translation>schedule.json</translation>
    </message>
    <message>
        <source>Tyto řádky nemají platnou hodnotu, protože jednotka poslala neplatné datum nebo čas: %1.
Nastavte je a uložte rozvrh znovu. Nic nebylo uloženo.</source>
        <translation>These rows hold no valid value because the unit sent an invalid date or time: %1.
Set them and save the schedule again. Nothing has been saved.</translation>
    </message>
    <message>
        <source>Změny v řádcích %1 nebyly zapsány do jednotky.
Nahradit je rozvrhem ze souboru?</source>
        <translation>The changes in the rows %1 have not been written to the unit.
Replace them with the schedule from the file?</translation>
    </message>
    <message>
        <source>Uloženo do %1 %2</source>
        <translation>Saved to %1 %2</translation>
    </message>
    <message>
        <source>Načteno z %1 %2, nezapsáno</source>
        <translation>Opened from %1 %2, not written</translation>
    </message>
    <message>
        <source>Chyba při komunikaci, program bude ukončen!</source>
        <translation>Communication error, the program will end!</translation>
    </message>
    <message>
        <source>Byly nastaveny nové hodnoty</source>
        <translation>The new values have been set</translation>
    </message>
    <message>
        <source>Tyto řádky nemají platnou hodnotu, protože jednotka poslala neplatné datum nebo čas: %1.
Nastavte je a stiskněte „Nastav“ znovu. Do jednotky nebylo nic zapsáno.</source>
        <translation>These rows hold no valid value because the unit sent an invalid date or time: %1.
Set them and press &quot;Set&quot; again. Nothing has been written to the unit.</translation>
    </message>
    <message>
        <source>Jednotka poslala neplatnou hodnotu „%1“. Nastavte ji.</source>
        <translation>The unit sent the invalid value &quot;%1&quot;. Set it.</translation>
    </message>
    <message>
        <source>Změny v řádcích %1 nebyly zapsány do jednotky.
Načíst hodnoty z jednotky a změny zahodit?</source>
        <translation>The changes in the rows %1 have not been written to the unit.
Read the values from the unit and discard the changes?</translation>
    </message>
    <message>
        <source>Změny v řádcích %1 nebyly zapsány do jednotky.
Ukončit program a změny zahodit?</source>
        <translation>The changes in the rows %1 have not been written to the unit.
Quit and discard the changes?</translation>
    </message>
    <message>
        <source>Hodiny jednotky se lišily o %1 s; nastaveny.</source>
        <translation>The unit&apos;s clock was off by %1 s; set.</translation>
    </message>
    <message>
        <source>Hodiny jednotky: %1 ms (±%2 ms)</source>
        <translation>Unit&apos;s clock: %1 ms (±%2 ms)</translation>
    </message>
    <message>
        <source>Aktuální čas</source>
        <translation>Current time</translation>
    </message>
    <message>
        <source>Start %1</source>
        <translation>Start %1</translation>
    </message>
    <message>
        <source>Nastavuji čas jednotky…</source>
        <translation>Setting the unit&apos;s clock…</translation>
    </message>
    <message>
        <source>Čtu aktuální čas…</source>
        <translation>Reading the current time…</translation>
    </message>
    <message>
        <source>Čtu %1…</source>
        <translation>Reading %1…</translation>
    </message>
    <message>
        <source>Zapisuji aktuální čas…</source>
        <translation>Writing the current time…</translation>
    </message>
    <message>
        <source>Zapisuji %1…</source>
        <translation>Writing %1…</translation>
    </message>
    <message>
        <source>Měřím odchylku hodin jednotky…</source>
        <translation>Measuring the offset of the unit&apos;s clock…</translation>
    </message>
    <message>
        <source>Zapsáno %1</source>
        <translation>Written %1</translation>
    </message>
    <message>
        <source>Načteno %1</source>
        <translation>Read %1</translation>
    </message>
    <message>
        <source> (hodiny jednotky s přesností ±%1 ms)</source>
        <translation> (the unit&apos;s clock to within ±%1 ms)</translation>
    </message>
    <message>
        <source>Zápis do jednotky ještě probíhá. Ukončit a nechat jednotku zapsanou jen zčásti?</source>
        <translation>The unit is still being written. Quit and leave the unit only partly written?</translation>
    </message>
    <message>
        <source>Hodiny jednotky nastaveny.</source>
        <translation>The unit&apos;s clock has been set.</translation>
    </message>
    <message>
        <source>Jednotka znovu připojena.</source>
        <translation>The unit has been reconnected.</translation>
    </message>
    <message>
        <source>Připojena jiná jednotka.</source>
        <translation>A different unit is connected.</translation>
    </message>
    <message>
        <source>Připojena jiná jednotka.
Změny v řádcích %1 nebyly zapsány do jednotky.
Ponechat je a zapsat je později do této jednotky?</source>
        <translation>A different unit is connected.
The changes in the rows %1 have not been written to the unit.
Keep them, to be written to this unit later?</translation>
    </message>
    <message>
        <source>&amp;Změřit odchylku hodin jednotky</source>
        <translation>&amp;Measure the offset of the unit&apos;s clock</translation>
    </message>
    <message>
        <source>&amp;Uložit rozvrh…</source>
        <translation>&amp;Save schedule…</translation>
    </message>
    <message>
        <source>&amp;Načíst rozvrh…</source>
        <translation>&amp;Open schedule…</translation>
    </message>
    <message>
        <source>Kontroluji hodiny jednotky…</source>
        <translation>Checking the unit&apos;s clock…</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>&amp;Přidat jednotku…</source>
        <translation>Add &amp;unit…</translation>
    </message>
    <message>
        <source>&amp;Jednotky:</source>
        <translation>&amp;Units:</translation>
    </message>
    <message>
        <source>Jednotky</source>
        <translation>Units</translation>
    </message>
    <message>
        <source>Nastavit &amp;vše</source>
        <translation>Set a&amp;ll</translation>
    </message>
    <message>
        <source>&amp;Změřit vše</source>
        <translation>&amp;Measure all</translation>
    </message>
    <message>
        <source>Nastavuji: %1…</source>
        <translation>Setting: %1…</translation>
    </message>
    <message>
        <source>Měřím: %1…</source>
        <translation>Measuring: %1…</translation>
    </message>
    <message>
        <source>Tyto řádky nemají platnou hodnotu: %1.
Nastavte je a stiskněte „Nastavit vše“ znovu. Do jednotek nebylo nic zapsáno.</source>
        <translation>These rows hold no valid value: %1.
Set them and press &quot;Set all&quot; again. Nothing has been written to the units.</translation>
    </message>
    <message>
        <source>Žádná jednotka není připravena.</source>
        <translation>No unit is ready.</translation>
    </message>
    <message>
        <source>Nastaveno: %1 z %2</source>
        <translation>Set: %1 of %2</translation>
    </message>
    <message>
        <source>Změřeno: %1 z %2</source>
        <translation>Measured: %1 of %2</translation>
    </message>
    <message>
        <source>, rozptyl %1 ms</source>
        <translation>, spread %1 ms</translation>
    </message>
    <message>
        <source> (s chybou: %1)</source>
        <translation> (failed: %1)</translation>
    </message>
    <message>
        <source>Rozvrh nebyl uložen.
%1
Zkuste jinou složku nebo jiný název.</source>
        <translation>The schedule has not been saved.
%1
Try another folder or another name.</translation>
    </message>
    <message>
        <source>Rozvrh nebyl načten, řádky zůstaly beze změny.
%1
Opravte soubor, nebo zvolte jiný.</source>
        <translation>The schedule has not been opened; the rows are unchanged.
%1
Correct the file, or choose another.</translation>
    </message>
    <message>
        <source>Odchylku hodin jednotky se nepodařilo změřit; nastavte její hodiny tlačítkem Nastav.</source>
        <translation>The offset of the unit&apos;s clock could not be measured; set its clock with Set.</translation>
    </message>
    <message>
        <source> (hodiny jednotky po nastavení nehlásí platný, běžící čas; nastavte je znovu)</source>
        <translation> (after the set the unit&apos;s clock reports no valid, running time; set it again)</translation>
    </message>
    <message>
        <source> (hodiny jednotky jsou po nastavení o %1 ms mimo; nastavte je znovu)</source>
        <translation> (after the set the unit&apos;s clock is %1 ms off; set it again)</translation>
    </message>
    <message>
        <source>Jednotka odpojena; zapojte ji znovu do stejného portu.</source>
        <translation>The unit has been disconnected; plug it into the same port again.</translation>
    </message>
    <message>
        <source>Datum „%1“ neexistuje. Nastavte platné datum.</source>
        <translation>The date “%1” does not exist. Set a valid date.</translation>
    </message>
    <message>
        <source>Chyba při komunikaci: %1
%2
Řádky, které nebyly zapsány, zůstávají změněné; „Nastav“ je zapíše znovu.</source>
        <translation>Communication error: %1
%2
The rows that were not written stay changed; “Nastav” writes them again.</translation>
    </message>
    <message>
        <source>jednotka neodpověděla nebo odpověděla chybně.</source>
        <translation>the unit did not answer or answered wrongly.</translation>
    </message>
    <message>
        <source>Tyto časy startu vypadají jako omyl:
%1
Přesto je zapsat do jednotky?</source>
        <translation>These start times look like a mistake:
%1
Write them to the unit all the same?</translation>
    </message>
    <message>
        <source>Tato data neexistují: %1.
Opravte je a stiskněte „Nastav“ znovu. Do jednotky nebylo nic zapsáno.</source>
        <translation>These dates do not exist: %1.
Correct them and press “Nastav” again. Nothing was written to the unit.</translation>
    </message>
    <message>
        <source>%1 („%2“)</source>
        <translation>%1 (“%2”)</translation>
    </message>
    <message>
        <source>Jednotka odpojena.</source>
        <translation>The unit has been disconnected.</translation>
    </message>
    <message>
        <source>Zápis se nezdařil.</source>
        <translation>Writing failed.</translation>
    </message>
    <message>
        <source>Hodiny jednotky před nastavením: %1 ms (±%2 ms)</source>
        <translation>Unit&apos;s clock before the set: %1 ms (±%2 ms)</translation>
    </message>
    <message>
        <source>%1; nastaveny.</source>
        <translation>%1; set.</translation>
    </message>
    <message>
        <source>Odchylku hodin jednotky se nepodařilo změřit: hodiny jednotky během měření poskočily; změřte znovu.</source>
        <translation>The unit&apos;s clock offset could not be measured: the unit&apos;s clock jumped during the measurement; measure again.</translation>
    </message>
</context>
<context>
    <name>CStatusLine</name>
    <message>
        <source>Varování</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>Poznámka</source>
        <translation>Note</translation>
    </message>
</context>
<context>
    <name>CUnitsModel</name>
    <message>
        <source>neplatný čas</source>
        <translation>no valid time</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1 ± %2 ppm (%3 ± %4 ms)</source>
        <translation>%1 ± %2 ppm (%3 ± %4 ms)</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Odchylka při připojení</source>
        <translation>Offset on connecting</translation>
    </message>
    <message>
        <source>Drift od nastavení</source>
        <translation>Drift since the set</translation>
    </message>
    <message>
        <source>Rozvrh</source>
        <translation>Schedule</translation>
    </message>
    <message>
        <source>Stav</source>
        <translation>State</translation>
    </message>
    <message>
        <source>Start %1</source>
        <translation>Start %1</translation>
    </message>
    <message>
        <source>souhlasí</source>
        <translation>matches</translation>
    </message>
    <message>
        <source>liší se: %1</source>
        <translation>differs: %1</translation>
    </message>
    <message>
        <source>připojuji…</source>
        <translation>connecting…</translation>
    </message>
    <message>
        <source>jednotka neodpovídá</source>
        <translation>the unit does not answer</translation>
    </message>
    <message>
        <source>port nelze použít: %1</source>
        <translation>port cannot be used: %1</translation>
    </message>
    <message>
        <source>pracuji…</source>
        <translation>working…</translation>
    </message>
    <message>
        <source>chyba při komunikaci</source>
        <translation>communication error</translation>
    </message>
    <message>
        <source>odpojena</source>
        <translation>disconnected</translation>
    </message>
    <message>
        <source>%1, hodiny po nastavení nehlásí platný čas</source>
        <translation>%1, the clock reports no valid time after the set</translation>
    </message>
    <message>
        <source>%1, ale hodiny jsou o %2 ms mimo</source>
        <translation>%1, but the clock is %2 ms off</translation>
    </message>
    <message>
        <source>%1 ±%2 ms</source>
        <translation>%1 ±%2 ms</translation>
    </message>
    <message>
        <source>nastaveno</source>
        <translation>set</translation>
    </message>
    <message>
        <source>jiná jednotka, nastaveno</source>
        <translation>another unit, set</translation>
    </message>
    <message>
        <source>odchylku se nepodařilo změřit</source>
        <translation>the offset could not be measured</translation>
    </message>
    <message>
        <source>změřeno %1 ms (±%2 ms)</source>
        <translation>measured %1 ms (±%2 ms)</translation>
    </message>
    <message>
        <source>znovu připojena</source>
        <translation>reconnected</translation>
    </message>
    <message>
        <source>připojena</source>
        <translation>connected</translation>
    </message>
    <message>
        <source>%1 ms (±%2 ms)</source>
        <translation>%1 ms (±%2 ms)</translation>
    </message>
</context>
<context>
    <name>CauseText</name>
    <message>
        <source>„%1“</source>
        <translation>&quot;%1&quot;</translation>
    </message>
    <message>
        <source>Přístup k portu byl odepřen: uživatel musí patřit do skupiny „%1“, která zařízení vlastní, a znovu se přihlásit.</source>
        <translation>Access to the port was denied: the user must belong to the group &quot;%1&quot;, which owns the device, and log in again.</translation>
    </message>
    <message>
        <source>Přístup k portu byl odepřen: zařízení smí používat jen jeho vlastník (%1); změnit to může pravidlo udev nebo správce systému.</source>
        <translation>Access to the port was denied: only its owner (%1) may use the device; a udev rule or the system administrator can change that.</translation>
    </message>
    <message>
        <source>RRRR-MM-DDTHH:MM:SS</source>
        <translation>YYYY-MM-DDTHH:MM:SS</translation>
    </message>
    <message>
        <source>soubor nelze otevřít (%1)</source>
        <translation>the file cannot be opened (%1)</translation>
    </message>
    <message>
        <source>soubor nelze přečíst (%1)</source>
        <translation>the file cannot be read (%1)</translation>
    </message>
    <message>
        <source>rozvrh nelze uložit (%1)</source>
        <translation>the schedule cannot be saved (%1)</translation>
    </message>
    <message>
        <source>soubor je větší než %1 KiB</source>
        <translation>the file is larger than %1 KiB</translation>
    </message>
    <message>
        <source>není platný JSON (řádek %1, sloupec %2)</source>
        <translation>not valid JSON (line %1, column %2)</translation>
    </message>
    <message>
        <source>není rozvrh (očekáván objekt JSON)</source>
        <translation>not a schedule (a JSON object expected)</translation>
    </message>
    <message>
        <source>chybí klíč %1</source>
        <translation>the key %1 is missing</translation>
    </message>
    <message>
        <source>„format“ je %1, má být %2</source>
        <translation>&quot;format&quot; is %1, must be %2</translation>
    </message>
    <message>
        <source>nepodporovaná verze („version“ je %1, známa je jen %2)</source>
        <translation>unsupported version (&quot;version&quot; is %1, only %2 is known)</translation>
    </message>
    <message>
        <source>„port“ je %1, má být text</source>
        <translation>&quot;port&quot; is %1, must be a text</translation>
    </message>
    <message>
        <source>„clock“ je %1, není platné datum a čas (%2)</source>
        <translation>&quot;clock&quot; is %1, not a valid date and time (%2)</translation>
    </message>
    <message>
        <source>„starts“ je %1, má být pole sedmi časů</source>
        <translation>&quot;starts&quot; is %1, must be an array of seven times</translation>
    </message>
    <message>
        <source>počet časů v „starts“ je %1, má být %2</source>
        <translation>&quot;starts&quot; holds %1 times, must hold %2</translation>
    </message>
    <message>
        <source>starts[%1] (Start %2) je %3, není platné datum a čas (%4)</source>
        <translation>starts[%1] (Start %2) is %3, not a valid date and time (%4)</translation>
    </message>
    <message>
        <source>Tento port nelze použít!</source>
        <translation>This port cannot be used!</translation>
    </message>
    <message>
        <source>standardní vstup</source>
        <translation>standard input</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>klíč %1 je uveden dvakrát (řádek %2, sloupec %3)</source>
        <translation>the key %1 is given twice (line %2, column %3)</translation>
    </message>
    <message>
        <source>Převodník USB zdržuje odpovědi jednotky (časovač latence), a tak nastavení trvá déle. Zkraťte jej ve Správci zařízení: port, Vlastnosti, Nastavení portu, Upřesnit, Časovač latence 1 ms.</source>
        <translation>The USB adapter holds the unit&apos;s replies back (its latency timer), so setting takes longer. Lower it in Device Manager: the port, Properties, Port Settings, Advanced, Latency Timer 1 ms.</translation>
    </message>
    <message>
        <source>Převodník USB zdržuje odpovědi jednotky (časovač latence), a tak nastavení trvá déle. Ovladač nedovolil jej zkrátit; zkraťte jej v nastavení ovladače (např. latency_timer v /sys/bus/usb-serial/devices/) na 1 ms.</source>
        <translation>The USB adapter holds the unit&apos;s replies back (its latency timer), so setting takes longer. The driver would not lower it; lower it in the driver&apos;s settings (e.g. latency_timer in /sys/bus/usb-serial/devices/) to 1 ms.</translation>
    </message>
    <message>
        <source>Přístup k portu byl odepřen; zkuste jiný port, nebo požádejte správce systému o přístup.</source>
        <translation>Access to the port was denied; try another port, or ask the system administrator for access.</translation>
    </message>
    <message>
        <source>Jednotka na portu neodpověděla; zkontrolujte její napájení a kabel, nebo zkuste jiný port.</source>
        <translation>The unit on the port did not answer; check its power and cable, or try another port.</translation>
    </message>
    <message>
        <source>Port používá jiný program (%1, PID %2); ukončete ho, nebo zkuste jiný port.</source>
        <translation>Another program is using the port (%1, PID %2); close it, or try another port.</translation>
    </message>
    <message>
        <source>Port používá jiný program; ukončete ho, nebo zkuste jiný port.</source>
        <translation>Another program is using the port; close it, or try another port.</translation>
    </message>
    <message>
        <source>Takové zařízení neexistuje; zapojte kabel jednotky, nebo zkuste jiný port.</source>
        <translation>No such device exists; plug in the unit&apos;s cable, or try another port.</translation>
    </message>
    <message>
        <source>Zařízení není sériový port; zkuste jiný port.</source>
        <translation>The device is not a serial port; try another port.</translation>
    </message>
    <message>
        <source>Port se nepodařilo otevřít (%1); odpojte a znovu zapojte kabel jednotky, nebo zkuste jiný port.</source>
        <translation>The port could not be opened (%1); unplug the unit&apos;s cable and plug it in again, or try another port.</translation>
    </message>
    <message>
        <source>Port se nepodařilo otevřít; odpojte a znovu zapojte kabel jednotky, nebo zkuste jiný port.</source>
        <translation>The port could not be opened; unplug the unit&apos;s cable and plug it in again, or try another port.</translation>
    </message>
    <message>
        <source>Adaptér byl odpojen; zapojte jej znovu.</source>
        <translation>The adapter was disconnected; plug it in again.</translation>
    </message>
    <message>
        <source>Start %1</source>
        <translation>Start %1</translation>
    </message>
    <message>
        <source>Start %1–%2</source>
        <translation>Start %1–%2</translation>
    </message>
    <message>
        <source>Do jednotky nebylo nic zapsáno.</source>
        <translation>Nothing was written to the unit.</translation>
    </message>
    <message>
        <source>%1 a hodiny</source>
        <translation>%1 and the clock</translation>
    </message>
    <message>
        <source>Zapsáno: %1.</source>
        <translation>Written: %1.</translation>
    </message>
    <message>
        <source>hodiny</source>
        <translation>the clock</translation>
    </message>
    <message>
        <source>Zapsáno: %1. Nezapsáno: %2.</source>
        <translation>Written: %1. Not written: %2.</translation>
    </message>
    <message>
        <source>%1 je v minulosti (%2).</source>
        <translation>%1 is in the past (%2).</translation>
    </message>
    <message>
        <source>%1 je víc než rok dopředu (%2).</source>
        <translation>%1 is more than a year ahead (%2).</translation>
    </message>
    <message>
        <source>%1 je stejný jako %2 (%3).</source>
        <translation>%1 is the same as %2 (%3).</translation>
    </message>
    <message>
        <source>%1 je dřív než %2 (%3).</source>
        <translation>%1 is earlier than %2 (%3).</translation>
    </message>
    <message>
        <source>Port je konzole systému.</source>
        <translation>The port is the system&apos;s console.</translation>
    </message>
</context>
<context>
    <name>ClockText</name>
    <message>
        <source>%1 s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation>%1 ms</translation>
    </message>
    <message>
        <source>Hodiny počítače nejsou synchronizované (chyba až %1).</source>
        <translation>The computer&apos;s clock is not synchronised (error up to %1).</translation>
    </message>
    <message>
        <source>Hodiny počítače se nesynchronizují s časovým serverem.</source>
        <translation>The computer&apos;s clock does not synchronise with a time server.</translation>
    </message>
    <message>
        <source>Hodiny počítače mohou být až o %1 mimo.</source>
        <translation>The computer&apos;s clock may be up to %1 off.</translation>
    </message>
    <message>
        <source>Synchronizaci hodin počítače nelze ověřit (časový server %1).</source>
        <translation>The computer clock&apos;s synchronisation cannot be checked (time server %1).</translation>
    </message>
    <message>
        <source>Synchronizaci hodin počítače nelze ověřit.</source>
        <translation>The computer clock&apos;s synchronisation cannot be checked.</translation>
    </message>
    <message>
        <source>Hodiny počítače jsou synchronizované (chyba až %1).</source>
        <translation>The computer&apos;s clock is synchronised (error up to %1).</translation>
    </message>
    <message>
        <source>Hodiny počítače jsou synchronizované.</source>
        <translation>The computer&apos;s clock is synchronised.</translation>
    </message>
    <message>
        <source>1 jednotka</source>
        <translation>1 unit</translation>
    </message>
    <message>
        <source>%1 jednotky</source>
        <translation>%1 units</translation>
    </message>
    <message>
        <source>%1 jednotek</source>
        <translation>%1 units</translation>
    </message>
</context>
<context>
    <name>DlgTemplate</name>
    <message>
        <source>Tiklo Version 1.0</source>
        <translation>Tiklo Version 1.0</translation>
    </message>
    <message>
        <source>Copyright © vývojáři projektu Tiklo</source>
        <translation>Copyright © the Tiklo developers</translation>
    </message>
    <message>
        <source>Kontakt: tiklo@example.org</source>
        <translation>Contact: tiklo@example.org</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>&amp;Nastav</source>
        <translation>&amp;Set</translation>
    </message>
    <message>
        <source>Nač&amp;ti</source>
        <translation>&amp;Read</translation>
    </message>
    <message>
        <source>&amp;Konec</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <source>Aktuální čas:</source>
        <translation>Current time:</translation>
    </message>
    <message>
        <source>Start 1:</source>
        <translation>Start 1:</translation>
    </message>
    <message>
        <source>Start 2:</source>
        <translation>Start 2:</translation>
    </message>
    <message>
        <source>Start 3:</source>
        <translation>Start 3:</translation>
    </message>
    <message>
        <source>Start 4:</source>
        <translation>Start 4:</translation>
    </message>
    <message>
        <source>Start 5:</source>
        <translation>Start 5:</translation>
    </message>
    <message>
        <source>Start 6:</source>
        <translation>Start 6:</translation>
    </message>
    <message>
        <source>Start 7:</source>
        <translation>Start 7:</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>&amp;About</translation>
    </message>
    <message>
        <source>Připo&amp;jit</source>
        <translation>&amp;Connect</translation>
    </message>
    <message>
        <source>&amp;Port:</source>
        <translation>&amp;Port:</translation>
    </message>
    <message>
        <source>About Tiklo</source>
        <translation>About Tiklo</translation>
    </message>
    <message>
        <source>Tiklo</source>
        <translation>Tiklo</translation>
    </message>
    <message>
        <source>Výběr COMu</source>
        <translation>Choose the COM port</translation>
    </message>
    <message>
        <source>&amp;About Tiklo...</source>
        <translation>&amp;About Tiklo...</translation>
    </message>
</context>
<context>
    <name>HistoryText</name>
    <message>
        <source>složku pro soubor %1 nelze vytvořit (%2)</source>
        <translation>the folder for the file %1 cannot be made (%2)</translation>
    </message>
    <message>
        <source>soubor %1 nelze otevřít (%2)</source>
        <translation>the file %1 cannot be opened (%2)</translation>
    </message>
    <message>
        <source>soubor %1 není databáze historie nebo je poškozený</source>
        <translation>the file %1 is no history database or is damaged</translation>
    </message>
    <message>
        <source>soubor %1 zapsala novější verze Tikla (verze %2)</source>
        <translation>the file %1 was written by a newer version of Tiklo (version %2)</translation>
    </message>
    <message>
        <source>do souboru %1 nelze zapisovat</source>
        <translation>the file %1 cannot be written</translation>
    </message>
    <message>
        <source>soubor %1 má příliš dlouho zamčený jiný program</source>
        <translation>another program has kept the file %1 locked too long</translation>
    </message>
    <message>
        <source>chyba databáze v souboru %1 (%2)</source>
        <translation>database error in the file %1 (%2)</translation>
    </message>
    <message>
        <source>%1 d %2 h</source>
        <translation>%1 d %2 h</translation>
    </message>
    <message>
        <source>%1 d</source>
        <translation>%1 d</translation>
    </message>
    <message>
        <source>%1 h %2 min</source>
        <translation>%1 h %2 min</translation>
    </message>
    <message>
        <source>%1 h</source>
        <translation>%1 h</translation>
    </message>
    <message>
        <source>%1 min %2 s</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>%1 min</source>
        <translation>%1 min</translation>
    </message>
    <message>
        <source>%1 s</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>; již %1 ms mimo</source>
        <translation>; already %1 ms off</translation>
    </message>
    <message>
        <source>; %1 ms mimo kolem %2</source>
        <translation>; %1 ms off around %2</translation>
    </message>
    <message>
        <source>%1 ms za %2 od nastavení, tj. %3 ± %4 ppm</source>
        <translation>%1 ms in %2 since the set, i.e. %3 ± %4 ppm</translation>
    </message>
    <message>
        <source>Historie hodin jednotky se nepoužije: %1; jiný soubor určí proměnná TIKLO_HISTORY.</source>
        <translation>The unit&apos;s clock history is not used: %1; the variable TIKLO_HISTORY names another file.</translation>
    </message>
    <message>
        <source>část cesty je soubor, ne složka</source>
        <translation>part of the path is a file, not a folder</translation>
    </message>
    <message>
        <source>chyba při čtení nebo zápisu na disk</source>
        <translation>disk read or write error</translation>
    </message>
    <message>
        <source>nedostatek paměti</source>
        <translation>out of memory</translation>
    </message>
    <message>
        <source>soubor nelze otevřít</source>
        <translation>the file cannot be opened</translation>
    </message>
    <message>
        <source>chyba SQLite %1</source>
        <translation>SQLite error %1</translation>
    </message>
    <message>
        <source>%1 není obyčejný soubor</source>
        <translation>%1 is not a regular file</translation>
    </message>
    <message>
        <source>soubor %1 je databáze jiného programu; ponechává se beze změny</source>
        <translation>file %1 is another program&apos;s database; it is left unchanged</translation>
    </message>
    <message>
        <source>do souboru %1 nelze zapisovat, protože jeho pomocný soubor %2 je jen pro čtení (zůstal po dřívějším spuštění)</source>
        <translation>file %1 cannot be written because its side file %2 is read-only (left by an earlier run)</translation>
    </message>
    <message>
        <source>jiná jednotka, nebo byly hodiny změněny</source>
        <translation>another unit, or the clock was changed</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <source>&amp;Ano</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <source>&amp;Ne</source>
        <translation>&amp;No</translation>
    </message>
</context>
<context>
    <name>SystemText</name>
    <message>
        <source>systémová chyba %1</source>
        <translation>system error %1</translation>
    </message>
    <message>
        <source>soubor nebo složka neexistuje</source>
        <translation>no such file or folder</translation>
    </message>
    <message>
        <source>přístup odepřen</source>
        <translation>access denied</translation>
    </message>
    <message>
        <source>používá ho jiný program</source>
        <translation>another program is using it</translation>
    </message>
    <message>
        <source>je to složka</source>
        <translation>it is a folder</translation>
    </message>
    <message>
        <source>na disku není místo</source>
        <translation>the disk is full</translation>
    </message>
    <message>
        <source>disk je jen pro čtení</source>
        <translation>the disk is read-only</translation>
    </message>
</context>
<context>
    <name>tiklo</name>
    <message>
        <source>Tiklo nastaví hodiny časové jednotky na sériovém portu podle tohoto počítače,
přečte sedm časů startu jednotky a její hodiny a zapíše do ní upravené hodnoty.</source>
        <translation>Tiklo sets the clock of a timer unit on a serial port from this computer,
reads the unit&apos;s seven start times and its clock, and writes edited ones back.</translation>
    </message>
    <message>
        <source>Spustí simulovanou časovou jednotku a nabídne ji v seznamu portů, aby šel program vyzkoušet bez jednotky.</source>
        <translation>Start a simulated timer unit and offer it in the port list, to try the program without a unit.</translation>
    </message>
    <message>
        <source>Připíše do souboru &lt;soubor&gt; každý řádek odeslaný jednotce a každou přijatou odpověď, s milisekundami od spuštění.</source>
        <translation>Append every line sent to the unit and every reply received to &lt;file&gt;, with the milliseconds since the start.</translation>
    </message>
    <message>
        <source>simulovaná jednotka Tiklo</source>
        <translation>simulated Tiklo unit</translation>
    </message>
    <message>
        <source>nenalezen žádný grafický displej (DISPLAY není nastaveno); spusťte program z pracovní plochy nebo pod xvfb-run</source>
        <translation>no graphical display found (DISPLAY is not set); start it from a desktop session or under xvfb-run</translation>
    </message>
    <message>
        <source>displej X „%1“ neodpovídá; spusťte program z pracovní plochy nebo pod xvfb-run</source>
        <translation>the X display &quot;%1&quot; does not answer; start it from a desktop session or under xvfb-run</translation>
    </message>
    <message>
        <source>Vypíše tuto nápovědu a skončí.</source>
        <translation>Show this help and exit.</translation>
    </message>
    <message>
        <source>Vypíše verzi a skončí.</source>
        <translation>Show the version and exit.</translation>
    </message>
    <message>
        <source>soubor</source>
        <translation>file</translation>
    </message>
    <message>
        <source>Viz „tiklo --help“.</source>
        <translation>Try &quot;tiklo --help&quot;.</translation>
    </message>
    <message>
        <source>nečekaný argument „%1“</source>
        <translation>unexpected argument &quot;%1&quot;</translation>
    </message>
    <message>
        <source>Použití: </source>
        <translation>Usage: </translation>
    </message>
    <message>
        <source>[volby]</source>
        <translation>[options]</translation>
    </message>
    <message>
        <source>
Volby:
</source>
        <translation>
Options:
</translation>
    </message>
    <message>
        <source>simulovanou jednotku nelze spustit (chybí pseudoterminál)</source>
        <translation>the simulated unit could not be started (no pseudo-terminal)</translation>
    </message>
    <message>
        <source>Spustí simulovanou časovou jednotku (jen v Linuxu: toto sestavení ji nemá).</source>
        <translation>Start a simulated timer unit (Linux only: not available in this build).</translation>
    </message>
    <message>
        <source>volba --demo je dostupná jen v Linuxu</source>
        <translation>--demo is available on Linux only</translation>
    </message>
    <message>
        <source>Otevře port &lt;port&gt; bez dotazu (com3, 3, ttyUSB0 nebo cesta k zařízení); víckrát zadaná otevře všechny a ukáže je v přehledu jednotek.</source>
        <translation>Open &lt;port&gt; without asking (com3, 3, ttyUSB0 or a device path); given more than once, open them all and show them in the units view.</translation>
    </message>
    <message>
        <source>port</source>
        <translation>port</translation>
    </message>
    <message>
        <source>soubor záznamu „%1“ nelze otevřít (%2); zadejte jiný soubor</source>
        <translation>the trace file &quot;%1&quot; cannot be opened (%2); give another file</translation>
    </message>
    <message>
        <source>soubor záznamu se nepodařilo celý zapsat (%1); zadejte jiný soubor</source>
        <translation>the trace file could not be written in full (%1); give another file</translation>
    </message>
</context>
<context>
    <name>tiklo-unit</name>
    <message>
        <source>Viz „tiklo-unit --help“.</source>
        <translation>Try &apos;tiklo-unit --help&apos;.</translation>
    </message>
    <message>
        <source>--link potřebuje cestu</source>
        <translation>--link needs a path</translation>
    </message>
    <message>
        <source>--clock-offset potřebuje milisekundy, např. 437 nebo -1250</source>
        <translation>--clock-offset needs milliseconds, e.g. 437 or -1250</translation>
    </message>
    <message>
        <source>--drift potřebuje miliontiny mezi -100000 a 100000</source>
        <translation>--drift needs parts per million between -100000 and 100000</translation>
    </message>
    <message>
        <source>%1 musí následovat za volbou chyby</source>
        <translation>%1 must follow a fault option</translation>
    </message>
    <message>
        <source>%1 potřebuje hodnotu</source>
        <translation>%1 needs a value</translation>
    </message>
    <message>
        <source>chybná escape sekvence v --match %1</source>
        <translation>bad escape in --match %1</translation>
    </message>
    <message>
        <source>--from potřebuje číslo řádku (0 nebo více)</source>
        <translation>--from needs a line number (0 or more)</translation>
    </message>
    <message>
        <source>--delay potřebuje milisekundy</source>
        <translation>--delay needs milliseconds</translation>
    </message>
    <message>
        <source>--extra potřebuje text (zkontrolujte escape sekvence)</source>
        <translation>--extra needs a text (check its escapes)</translation>
    </message>
    <message>
        <source>--split potřebuje AT:MS, např. 5:300</source>
        <translation>--split needs AT:MS, e.g. 5:300</translation>
    </message>
    <message>
        <source>--hang-up-after potřebuje číslo řádku (0 nebo více)</source>
        <translation>--hang-up-after needs a line number (0 or more)</translation>
    </message>
    <message>
        <source>neznámá volba %1</source>
        <translation>unknown option %1</translation>
    </message>
    <message>
        <source>%1 existuje a není symbolický odkaz; nenahrazen</source>
        <translation>%1 exists and is no symbolic link; not replaced</translation>
    </message>
    <message>
        <source>odkaz %1 nelze vytvořit</source>
        <translation>cannot make %1</translation>
    </message>
    <message>
        <source>pseudoterminál nelze vytvořit</source>
        <translation>cannot create a pseudo-terminal</translation>
    </message>
    <message>
        <source>--banner-after potřebuje MS:TEXT, např. 50:&apos;Tiklo\r\n&apos;</source>
        <translation>--banner-after needs MS:TEXT, e.g. 50:&apos;Tiklo\r\n&apos;</translation>
    </message>
    <message>
        <source>Použití: tiklo-unit [VOLBA]...
Simuluje časovou jednotku na pseudoterminálu. Na první řádek standardního
výstupu vypíše cestu k zařízení a pak na něm odpovídá až do SIGINT, SIGTERM
nebo SIGHUP.

  --link CESTA       udělá z CESTY také symbolický odkaz na zařízení; existující
                     symbolický odkaz nahradí, jiný soubor odmítne. Při
                     skončení odkaz odstraní.
  --link-kind DRUH   linka, na které je jednotka: paced (výchozí: oba směry
                     drženy v čase přenosu 19200 Bd 8N1, jako na kabelu), fast
                     (každý řádek doručen hned, jako u jednotky s vlastním
                     rozhraním USB), jitter (paced, a každá odpověď začne
                     náhodně o 0 až 5 ms později), uart (vestavěný port: odpověď
                     předává FIFO po 8 bajtech nebo po pauze 4 bajtů),
                     adapter-16, adapter-4, adapter-1 (převodník USB-sériová
                     linka: příkaz vyjde s rámcem USB, odpověď drží časovač
                     latence 16, 4 nebo 1 ms) nebo usb (jednotka s vlastním
                     rozhraním USB: celé řádky s rámci USB po 1 ms)
  --unpaced          totéž co --link-kind fast
  --log              vypisuje na standardní chybový výstup každý přijatý řádek
                     (&gt;) a odeslanou odpověď (&lt;), s časem od spuštění v sekundách
  --clock-offset MS  hodiny jednotky začnou o MS milisekund napřed proti
                     místnímu času počítače (záporné: pozadu); zlomky platí,
                     např. 437 nebo -1250.5
  --drift PPM        hodiny jednotky jdou o PPM miliontin rychleji (záporné:
                     pomaleji), např. 20 nebo -3.5
  -h, --help         vypíše tuto nápovědu

Chyby. Každá z těchto voleb přidá jednu chybu; lze jich spojit více.
  --no-reply         příkaz přijme, ale neodpoví
  --delay MS         začne odpovídat o MS milisekund později
  --extra TEXT       pošle TEXT hned za odpovědí
  --split AT:MS      pošle odpověď ve dvou částech, rozdělenou za bajtem AT,
                     MS milisekund od sebe
  --non-digit        v odpovědích s časem dá &apos;x&apos; na místo každé číslice
  --crlf             ukončí odpovědi znaky CR a LF
  --lf-cr            ukončí odpovědi znaky LF a CR (CR přijde až za koncem
                     řádku)
  --reply TEXT       pošle TEXT místo odpovědi
  --banner TEXT      pošle TEXT pokaždé, když nějaký program otevře zařízení
                     (upřesnění --match a --from pro ni neplatí)
  --banner-after MS:TEXT
                     totéž co --banner, ale TEXT pošle až MS milisekund po
                     otevření
  --invalid-date     odpovědi s časem hlásí datum 31.02.2005
  --hang-up-after N  zařízení zmizí na přijatém řádku N (0 = první), místo
                     aby na něj odpovědělo
Chyba platí pro každý přijatý řádek od prvního, pokud ji nezúží tyto volby,
které mění chybu zadanou naposledy před nimi:
  --match PREFIX     jen řádky začínající PREFIXEM (např. &quot;GS 3&quot;)
  --from N           jen od přijatého řádku N (0 = první; prázdné řádky se
                     nepočítají)
TEXT a PREFIX rozumějí escape sekvencím \n \r \t \\ a \xHH.

Příklad: tiklo-unit --link /tmp/unit --extra &apos;1\n&apos; --match SA --from 3
</source>
        <translation>Usage: tiklo-unit [OPTION]...
Simulates the timer unit on a pseudo-terminal. Prints the device path as the
first line on standard output, then answers on it until SIGINT, SIGTERM or
SIGHUP.

  --link PATH        also make PATH a symbolic link to the device; an existing
                     symbolic link is replaced, any other file is refused.
                     The link is removed on exit.
  --link-kind KIND   the link the unit is met on: paced (the default: both
                     directions held to the line time of 19200 baud 8N1, as
                     on the cable), fast (every line delivered at once, as
                     by a unit with its own USB interface), jitter (paced,
                     and each reply starts a random 0 to 5 ms late), uart (a
                     built-in port: its FIFO hands the reply over 8 bytes at
                     a time or after a pause of 4 bytes), adapter-16,
                     adapter-4, adapter-1 (a USB-serial adapter: a command
                     leaves with a USB frame, its latency timer holds the
                     reply 16, 4 or 1 ms) or usb (a unit with its own USB
                     interface: whole lines with 1-ms USB frames)
  --unpaced          the same as --link-kind fast
  --log              print every line received (&gt;) and reply sent (&lt;) on
                     standard error, with the time since start in seconds
  --clock-offset MS  start the unit&apos;s clock MS milliseconds ahead of the
                     computer&apos;s local time (behind when negative); fractions
                     are kept, e.g. 437 or -1250.5
  --drift PPM        let the unit&apos;s clock run PPM parts per million fast
                     (slow when negative), e.g. 20 or -3.5
  -h, --help         show this help

Faults. Each of these options adds one fault; several may be combined.
  --no-reply         take the command but do not answer
  --delay MS         start the reply MS milliseconds late
  --extra TEXT       send TEXT right after the reply
  --split AT:MS      send the reply in two parts, cut after byte AT,
                     MS milliseconds apart
  --non-digit        put &apos;x&apos; in every digit position of timestamp replies
  --crlf             end replies with a carriage return and a line feed
  --lf-cr            end replies with a line feed and a carriage return (the
                     carriage return comes after the line end)
  --reply TEXT       send TEXT instead of the reply
  --banner TEXT      send TEXT each time a program opens the device (the
                     match and from refinements do not apply to it)
  --banner-after MS:TEXT
                     the same as --banner, but TEXT is sent MS milliseconds
                     after the open
  --invalid-date     timestamp replies report the date 31.02.2005
  --hang-up-after N  the device vanishes on received line N (0 = the first),
                     instead of answering it
A fault applies to every received line from the first on, unless refined by
these, which change the fault given last before them:
  --match PREFIX     only lines that start with PREFIX (e.g. &quot;GS 3&quot;)
  --from N           only from received line N on (0 = the first; empty
                     lines are not counted)
TEXT and PREFIX understand the escapes \n \r \t \\ and \xHH.

Example: tiklo-unit --link /tmp/unit --extra &apos;1\n&apos; --match SA --from 3
</translation>
    </message>
    <message>
        <source>--link-kind potřebuje paced, fast, jitter, uart, adapter-16, adapter-4, adapter-1 nebo usb</source>
        <translation>--link-kind needs paced, fast, jitter, uart, adapter-16, adapter-4, adapter-1 or usb</translation>
    </message>
</context>
</TS>
