{ bufpacket: Free Pascal's TBufDataset as a peer for XML data packets.
    bufpacket write FILE   writes a packet with a row of every field type TBufDataset keeps and a null row
    bufpacket dump FILE    loads a packet and prints its fields and rows, one value a line
  Dates are written and read as yyyy-mm-dd hh:nn:ss.zzz (TBufDataset goes through the format settings). }
program bufpacket;
{$mode objfpc}{$H+}
uses cwstring, SysUtils, DB, BufDataset, XMLDatapacketReader, Classes;

procedure Settings;
begin
  { Strings are UTF-8 whatever the locale says. }
  DefaultSystemCodePage := CP_UTF8;
  DefaultFormatSettings.ShortDateFormat := 'yyyy/mm/dd';
  DefaultFormatSettings.DateSeparator := '-';
  DefaultFormatSettings.LongTimeFormat := 'hh:nn:ss.zzz';
  DefaultFormatSettings.TimeSeparator := ':';
  DefaultFormatSettings.DecimalSeparator := '.';
  DefaultFormatSettings.ThousandSeparator := #0;
end;

procedure WritePacket(const AFileName: string);
var
  d: TBufDataset;
begin
  d := TBufDataset.Create(nil);
  try
    d.FieldDefs.Add('s', ftString, 20);
    d.FieldDefs.Add('si', ftSmallint);
    d.FieldDefs.Add('i', ftInteger);
    d.FieldDefs.Add('w', ftWord);
    d.FieldDefs.Add('b', ftBoolean);
    d.FieldDefs.Add('f', ftFloat);
    d.FieldDefs.Add('c', ftCurrency);
    d.FieldDefs.Add('bcd', ftBCD, 4);
    d.FieldDefs.Add('d', ftDate);
    d.FieldDefs.Add('t', ftTime);
    d.FieldDefs.Add('dt', ftDateTime);
    d.FieldDefs.Add('ai', ftAutoInc);
    d.FieldDefs.Add('bl', ftBlob);
    d.FieldDefs.Add('m', ftMemo);
    d.FieldDefs.Add('fc', ftFixedChar, 5);
    d.FieldDefs.Add('ws', ftWideString, 10);
    d.FieldDefs.Add('li', ftLargeint);
    d.FieldDefs.Add('wm', ftWideMemo);
    d.FieldDefs.Add('fmt', ftFMTBcd, 4);
    d.CreateDataset;
    d.Append;
    d.FieldByName('s').AsString := 'héllo "x" <y> & z';
    d.FieldByName('si').AsInteger := -5;
    d.FieldByName('i').AsInteger := 123456;
    d.FieldByName('w').AsInteger := 65535;
    d.FieldByName('b').AsBoolean := True;
    d.FieldByName('f').AsFloat := 0.1;
    d.FieldByName('c').AsCurrency := 12.3456;
    d.FieldByName('bcd').AsCurrency := 99.5;
    d.FieldByName('d').AsDateTime := EncodeDate(2024, 2, 29);
    d.FieldByName('t').AsDateTime := EncodeTime(13, 14, 15, 16);
    d.FieldByName('dt').AsDateTime := EncodeDate(1999, 12, 31) + EncodeTime(23, 59, 58, 999);
    d.FieldByName('bl').AsString := #1#2#3'abc';
    d.FieldByName('m').AsString := 'line1'#13#10'line2';
    d.FieldByName('fc').AsString := 'ab';
    d.FieldByName('ws').AsString := 'wíde';
    d.FieldByName('li').AsLargeInt := -9000000000000;
    d.FieldByName('wm').AsString := 'wide ✓';
    d.FieldByName('fmt').AsString := '123.45';
    d.Post;
    d.Append;
    d.FieldByName('s').AsString := '';
    d.Post;
    d.SaveToFile(AFileName, dfXML);
  finally
    d.Free;
  end;
end;

{ Control characters as #nn, so that each value stays on its line. }
function Shown(const AText: string): string;
var
  i: Integer;
begin
  Result := '';
  for i := 1 to Length(AText) do
    if Ord(AText[i]) < 32 then
      Result := Result + '#' + IntToStr(Ord(AText[i]))
    else
      Result := Result + AText[i];
end;

procedure DumpPacket(const AFileName: string);
var
  d: TBufDataset;
  i: Integer;
begin
  d := TBufDataset.Create(nil);
  try
    d.LoadFromFile(AFileName);
    for i := 0 to d.FieldCount - 1 do
      WriteLn('field ', d.Fields[i].FieldName, ' ', FieldTypeNames[d.Fields[i].DataType], ' ', d.Fields[i].Size);
    d.First;
    while not d.EOF do
    begin
      WriteLn('row');
      for i := 0 to d.FieldCount - 1 do
        if d.Fields[i].IsNull then
          WriteLn(d.Fields[i].FieldName, '=(null)')
        else
          WriteLn(d.Fields[i].FieldName, '=', Shown(d.Fields[i].AsString));
      d.Next;
    end;
  finally
    d.Free;
  end;
end;

begin
  Settings;
  try
    if (ParamCount = 2) and (ParamStr(1) = 'write') then
      WritePacket(ParamStr(2))
    else if (ParamCount = 2) and (ParamStr(1) = 'dump') then
      DumpPacket(ParamStr(2))
    else
    begin
      WriteLn(StdErr, 'usage: bufpacket write|dump FILE');
      Halt(2);
    end;
  except
    on E: Exception do
    begin
      WriteLn(StdErr, E.ClassName, ': ', E.Message);
      Halt(1);
    end;
  end;
end.
