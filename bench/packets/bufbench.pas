{ bufbench: the peer of the packet benchmark. Free Pascal's TBufDataset saves and loads N records
  (the same six columns as ours) to and from memory in its XML and its binary format, and prints
  per format the nanoseconds per record of saving and of loading and the bytes per record. }
program bufbench;
{$mode objfpc}{$H+}
uses cwstring, SysUtils, DB, BufDataset, XMLDatapacketReader, Classes;

var
  Count: Integer;

{ The records come in as an XML packet without a change log: appending them one by one makes
  TBufDataset keep a change log whose cost grows with its length. }
function Build: TBufDataset;
var
  i: Integer;
  text: TStringStream;
  sb: TStringBuilder;
begin
  sb := TStringBuilder.Create;
  try
    sb.Append('<?xml version="1.0" encoding="utf-8"?><DATAPACKET Version="2.0"><METADATA><FIELDS>');
    sb.Append('<FIELD attrname="ID" fieldname="ID" fieldtype="i4"/>');
    sb.Append('<FIELD attrname="Name" fieldname="Name" fieldtype="string" width="24"/>');
    sb.Append('<FIELD attrname="Price" fieldname="Price" fieldtype="r8"/>');
    sb.Append('<FIELD attrname="Amount" fieldname="Amount" fieldtype="r8" subtype="Money"/>');
    sb.Append('<FIELD attrname="Stamp" fieldname="Stamp" fieldtype="datetime"/>');
    sb.Append('<FIELD attrname="Flag" fieldname="Flag" fieldtype="boolean"/>');
    sb.Append('</FIELDS><PARAMS/></METADATA><ROWDATA>');
    for i := 0 to Count - 1 do
    begin
      sb.Append('<ROW ID="').Append(i).Append('" Name="Customer ').Append(i);
      sb.Append('" Price="').Append(FloatToStr(i * 0.25 + 0.1)).Append('" Amount="').Append(CurrToStr(i / 100));
      sb.Append('" Stamp="').Append(DateTimeToStr(45000 + i / 1440)).Append('" Flag="');
      sb.Append(BoolToStr(Odd(i), True)).Append('"/>');
    end;
    sb.Append('</ROWDATA></DATAPACKET>');
    text := TStringStream.Create(sb.ToString);
  finally
    sb.Free;
  end;
  Result := TBufDataset.Create(nil);
  try
    Result.LoadFromStream(text, dfXML);
  finally
    text.Free;
  end;
end;

procedure Measure(const AName: string; AFormat: TDataPacketFormat; ASource: TBufDataset);
var
  stream: TMemoryStream;
  target: TBufDataset;
  t0, t1, t2: QWord;
begin
  stream := TMemoryStream.Create;
  target := TBufDataset.Create(nil);
  try
    t0 := GetTickCount64;
    ASource.SaveToStream(stream, AFormat);
    t1 := GetTickCount64;
    stream.Position := 0;
    target.LoadFromStream(stream, AFormat);
    t2 := GetTickCount64;
    if target.RecordCount <> Count then
      raise Exception.CreateFmt('%s: loaded %d records of %d', [AName, target.RecordCount, Count]);
    WriteLn(AName, ' save_ns ', ((t1 - t0) * 1000000.0 / Count):0:1, ' load_ns ',
      ((t2 - t1) * 1000000.0 / Count):0:1, ' bytes ', (stream.Size / Count):0:1);
  finally
    target.Free;
    stream.Free;
  end;
end;

var
  source: TBufDataset;
begin
  DefaultSystemCodePage := CP_UTF8;
  DefaultFormatSettings.DecimalSeparator := '.';
  DefaultFormatSettings.ShortDateFormat := 'yyyy/mm/dd';
  DefaultFormatSettings.DateSeparator := '-';
  DefaultFormatSettings.LongTimeFormat := 'hh:nn:ss.zzz';
  Count := StrToIntDef(ParamStr(1), 100000);
  source := Build;
  try
    Measure('binary', dfBinary, source);
    Measure('xml', dfXML, source);
  finally
    source.Free;
  end;
end.
